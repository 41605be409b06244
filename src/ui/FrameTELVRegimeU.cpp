/*
 * Lets the user pair each régime row of the grid with a code from the list. The constructor opens
 * both datasets, fills the list, then aligns it with the current row; a click in the grid aligns
 * it again. A pick in the list edits that same current row, posts it and sends it to the database
 * straight away. RegimeCalvoroCDS is the shared state: its current record decides which régime is
 * shown and which one is written.
 */
#include "ui/FrameTELVRegimeU.h"

#include "db/FbConnection.h"
#include "db/HBZClientDataSet.h"
#include "system/Errors.h"
#include "system/UserMessages.h"
#include "ui/DBControls.h"
#include "ui/HBZComboBox.h"

#include <QGridLayout>
#include <QLabel>

const QString TFrameTELVRegime::RegimeCalvoroSQL =
    QStringLiteral("select id, designation, REGIME_TELV from REGIME order by designation ");
// The code is selected twice because the list loads fields named ID and designation; id and text
// are therefore equal, and a search by text finds the right entry.
const QString TFrameTELVRegime::RegimeTelvSQL =
    QStringLiteral("select CODE as id, code as designation from TELV_REGIME_ELEVE order by code ");

namespace {
const QString FRegimeTelv = QStringLiteral("REGIME_TELV");
}

TFrameTELVRegime::TFrameTELVRegime(QWidget *parent) : QFrame(parent) {
  setObjectName(QStringLiteral("FrameTELVRegime"));
  RegimeCalvoroCDS = new THBZClientDataSet(this);
  RegimeCalvoroCDS->setObjectName(QStringLiteral("RegimeCalvoroCDS"));
  RegimeCalvoroCDS->SetDefaultReconcileError(false);
  RegimeTelvCDS = new THBZClientDataSet(this);
  RegimeTelvCDS->setObjectName(QStringLiteral("RegimeTelvCDS"));

  LabelTitle = new QLabel(QStringLiteral("Correspondance des régimes"), this);
  LabelTitle->setObjectName(QStringLiteral("LabelTitle"));
  DBGridTelv = new TDBGrid(this);
  DBGridTelv->setObjectName(QStringLiteral("DBGridTelv"));
  ComboRegimeTELV = new THBZDatasetComboBox(this);
  ComboRegimeTELV->setObjectName(QStringLiteral("ComboRegimeTELV"));
  ComboRegimeTELV->NoChoiceAllowed = true;
  ComboRegimeTELV->WithNoneSelection = false;
  ComboRegimeTELV->StringIdentifiers = false;
  ComboRegimeTELV->setMinimumWidth(170);

  auto *layout = new QGridLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(LabelTitle, 0, 0, 1, 2, Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(DBGridTelv, 1, 0, 1, 2);
  layout->addWidget(ComboRegimeTELV, 2, 1, Qt::AlignRight | Qt::AlignBottom);
  layout->setRowStretch(1, 1);
  layout->setColumnStretch(0, 1);

  // The régime names belong to the catering product: the grid only chooses the row, the
  // mapping is made in the list.
  DBGridTelv->SetDataSet(RegimeCalvoroCDS, {{QStringLiteral("designation"), QStringLiteral("Calvoro"), 169, true},
                                            {FRegimeTelv, QStringLiteral("TELV"), 170, true}});
  DBGridTelv->SetEditable(false);
  connect(DBGridTelv, &TDBGrid::CellClick, this, [this] { DBGridTelvCellClick(); });
  // Only a pick by the user saves; the list following the grid does not.
  connect(ComboRegimeTELV, &QComboBox::activated, this, [this] {
    try {
      ComboRegimeTELVChange();
    } catch (const std::exception &e) {
      ShowErrorMessage(ErrorMessage(e));
    }
  });

  try {
    RegimeCalvoroCDS->SetConnection(CurrentConnection());
    RegimeTelvCDS->SetConnection(CurrentConnection());
    RegimeCalvoroCDS->OpenSQL(RegimeCalvoroSQL);
    RegimeTelvCDS->OpenSQL(RegimeTelvSQL);
    ComboRegimeTELV->LoadFromDataSet(RegimeTelvCDS);
    // Loading leaves the list on its first entry, the blank one, so it must now be moved to the
    // current row's code.
    DBGridTelvCellClick();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TFrameTELVRegime::DBGridTelvCellClick() {
  THBZClientDataSet &ds = *RegimeCalvoroCDS;
  if (!ds.Active() || ds.IsEmpty()) return;
  const QString code = ds.FieldByName(FRegimeTelv).AsString();
  // The blank entry's text is one space, so an empty code matches nothing and -1 leaves the list
  // without a selection.
  int found = -1;
  for (int i = 0; i < ComboRegimeTELV->count(); ++i)
    if (ComboRegimeTELV->itemText(i) == code) {
      found = i;
      break;
    }
  ComboRegimeTELV->setCurrentIndex(found);
}

void TFrameTELVRegime::ComboRegimeTELVChange() {
  THBZClientDataSet &ds = *RegimeCalvoroCDS;
  if (!ds.Active() || ds.IsEmpty()) return;
  if (ds.State() != TDataSetState::Edit && ds.State() != TDataSetState::Insert) ds.Edit();
  TField &field = ds.FieldByName(FRegimeTelv);
  // text() turns the blank entry's single space into an empty string, so that pick stores NULL and
  // not a space.
  const QString code = ComboRegimeTELV->text();
  if (!code.isEmpty()) field.SetAsString(code);
  else field.Clear();
  // Post ends the edit first, so that the changed row is there for ApplyUpdates to send.
  ds.Post();
  // A refused row stays in the change log and goes again with the next pick.
  ds.ApplyUpdates(0);
}
