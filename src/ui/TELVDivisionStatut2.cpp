/*
 * Lists the divisions with their status and writes one chosen status to those that are ticked. One
 * dataset, CDS, is used in turn for the statuses, the division list and the update, so the order
 * of the calls matters: FormCreate fills the combo before RefreshDivisions gives CDS another
 * query. Applying a status goes from the question to the ticked ids, then to UpdateStatutSQL, and
 * ends by loading the list again.
 */
#include "ui/TELVDivisionStatut2.h"

#include "db/FbConnection.h"
#include "db/HBZClientDataSet.h"
#include "system/Errors.h"
#include "system/SystemHelpers.h"
#include "system/UserMessages.h"
#include "ui/HBZComboBox.h"
#include "ui/HBZFilterControl.h"
#include "ui/ListBoxFrameUnit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Both columns carry the status itself, so the id selected in the combo is directly the text to
// store.
const QString TFormTelvDivisionStatut2::StatutSQL =
    QStringLiteral("select STATUT as ID, STATUT as designation from TELV_STATUT");

namespace {
// The engine takes at most 1500 values in one "in" list.
constexpr int KMaxInList = 1500;
}

// Joining a null to a text gives null in SQL, so without the coalesce a division with no status
// would lose its whole label.
QString TFormTelvDivisionStatut2::DivisionListSQL() {
  return QStringLiteral("select d.id, d.designation ||") + QuotedStr(QStringLiteral("  ")) +
         QStringLiteral("|| coalesce(d.TELV_STATUT,") + QuotedStr(QString()) +
         QStringLiteral(") as designation, d.TELV_STATUT from division d where d.designation not like 'TEMPO%' "
                        "order by d.TELV_STATUT, d.DESIGNATION");
}

// Cuts the ids into several "in" lists joined by "or": 3200 ids give lists of 1500, 1500 and 200.
// divisionIds must not be empty, since the brackets would then enclose nothing and the statement
// would be invalid; ButtonApplyStatutClick returns before that.
QString TFormTelvDivisionStatut2::UpdateStatutSQL(const QString &statut, const QStringList &divisionIds) {
  // The list names the column "division.id", but once the table has the alias d the engine
  // only accepts the alias; and the inclusion form is always written, because the list's own
  // condition is empty when every division is ticked, which would reach the divisions the
  // list leaves out.
  QStringList parts;
  for (qsizetype at = 0; at < divisionIds.size(); at += KMaxInList) {
    QStringList ids;
    // Near the end, mid returns just the ids that are left, so the last list may be shorter.
    for (const QString &id : divisionIds.mid(at, KMaxInList)) ids << HBZSqlId(id, false);
    parts << QStringLiteral("d.id in (") + ids.join(QLatin1Char(',')) + QLatin1Char(')');
  }
  return QStringLiteral("update DIVISION d set d.TELV_STATUT = ") + QuotedStr(statut) +
         QStringLiteral(" where 1 = 1 ") + QStringLiteral(" and (") + parts.join(QStringLiteral(" or ")) +
         QStringLiteral(") ");
}

TFormTelvDivisionStatut2::TFormTelvDivisionStatut2(QWidget *parent) : TFormModale(parent) {
  setObjectName(QStringLiteral("FormTelvDivisionStatut2"));
  setWindowTitle(QStringLiteral("Statut des divisions"));
  resize(604, 468);
  QFont font(QStringLiteral("MS Sans Serif"));
  // A size in pixels does not follow the screen's DPI, in keeping with the fixed pixel size given
  // to the window.
  font.setPixelSize(13);
  setFont(font);

  CDS = new THBZClientDataSet(this);
  CDS->setObjectName(QStringLiteral("CDS"));

  ListBoxFrame1 = new TListBoxFrame(this);
  ListBoxFrame1->setObjectName(QStringLiteral("ListBoxFrame1"));
  ListBoxFrame1->ListBox->Fieldname = QStringLiteral("division.id");
  ListBoxFrame1->ListBox->FieldLabel = QStringLiteral("division");

  QFont bold = font;
  bold.setBold(true);
  PanelBottom = new QWidget(this);
  PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
  LabelApply = new QLabel(QStringLiteral("Appliquer le statut "), PanelBottom);
  LabelApply->setFont(bold);
  comboStatut2 = new THBZDatasetComboBox(PanelBottom);
  comboStatut2->setObjectName(QStringLiteral("comboStatut2"));
  comboStatut2->NoChoiceAllowed = true;
  comboStatut2->NoChoiceDesignation = QStringLiteral("Aucun");
  comboStatut2->WithNoneSelection = false;
  comboStatut2->StringIdentifiers = false;
  comboStatut2->setMinimumWidth(140);
  LabelDivisions = new QLabel(QStringLiteral("aux divisions sélectionnées"), PanelBottom);
  LabelDivisions->setFont(bold);
  ButtonApplyStatut = new QPushButton(QStringLiteral(">"), PanelBottom);
  ButtonApplyStatut->setObjectName(QStringLiteral("ButtonApplyStatut"));
  ButtonApplyStatut->setFont(bold);

  auto *bottom = new QHBoxLayout(PanelBottom);
  bottom->setContentsMargins(6, 6, 6, 6);
  bottom->addWidget(LabelApply);
  bottom->addWidget(comboStatut2);
  bottom->addWidget(LabelDivisions);
  bottom->addWidget(ButtonApplyStatut);
  bottom->addStretch();

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ListBoxFrame1, 1);
  layout->addWidget(PanelBottom);

  // An exception must not leave a slot and travel through Qt's event loop, so it is turned into a
  // message here.
  connect(ButtonApplyStatut, &QPushButton::clicked, this, [this] {
    try {
      ButtonApplyStatutClick();
    } catch (const std::exception &e) {
      ShowErrorMessage(ErrorMessage(e));
    }
  });

  // An exception leaving the constructor would mean that no dialog exists at all; caught here, it
  // leaves a window whose lists may be incomplete.
  try {
    FormCreate();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TFormTelvDivisionStatut2::FormCreate() {
  CDS->SetConnection(CurrentConnection());
  // The connection has to be set before this first query.
  CDS->OpenSQL(StatutSQL);
  comboStatut2->LoadFromDataSet(CDS);
  RefreshDivisions();
}

void TFormTelvDivisionStatut2::RefreshDivisions() {
  // Loading the list opens the dataset on this text.
  CDS->SetText(DivisionListSQL());
  ListBoxFrame1->LoadFromDataSet(CDS, false);
}

void TFormTelvDivisionStatut2::ButtonApplyStatutClick() {
  const QString statut = comboStatut2->GetSelectedID();
  if (!AskYesNo(QStringLiteral("Confirmer l'affectation du statut ") + statut +
                    QStringLiteral(" aux divisions sélectionnées ? "),
                false))
    return;
  // The ticks are read after the question is answered and before the reload, which replaces the
  // list's rows.
  const QStringList ids = ListBoxFrame1->ListBox->GetCheckedIDs();
  if (ids.isEmpty()) return;
  CDS->ExecSQL(UpdateStatutSQL(statut, ids));
  // The status is part of each label and also the first sort key, so both the texts and the order
  // may have changed.
  RefreshDivisions();
}
