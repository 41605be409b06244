#pragma once
// The modal dialog "Statut des divisions": assigns a platform status (TELV_STATUT) to the
// divisions ticked in a list.
#include "ui/FormModaleU.h"

#include <QStringList>

class QLabel;
class QPushButton;
class THBZClientDataSet;
class THBZDatasetComboBox;
class TListBoxFrame;

class TFormTelvDivisionStatut2 : public TFormModale {
  Q_OBJECT
public:
  // Runs FormCreate: the statuses and the divisions are read on CurrentConnection(); a
  // database error goes to the error box and the dialog stays usable.
  explicit TFormTelvDivisionStatut2(QWidget *parent = nullptr);

  void FormCreate();
  // Reads the divisions again, every one ticked.
  void RefreshDivisions();
  // Asks, then gives the chosen status (the empty text for "Aucun") to the ticked divisions.
  void ButtonApplyStatutClick();

  // The divisions listed, by status then name, TEMPO… divisions left out.
  static QString DivisionListSQL();
  static const QString StatutSQL;
  // The update of the ticked divisions' status.
  static QString UpdateStatutSQL(const QString &statut, const QStringList &divisionIds);

  TListBoxFrame *ListBoxFrame1 = nullptr;
  QWidget *PanelBottom = nullptr;
  QLabel *LabelApply = nullptr;
  THBZDatasetComboBox *comboStatut2 = nullptr;
  QLabel *LabelDivisions = nullptr;
  QPushButton *ButtonApplyStatut = nullptr;
  THBZClientDataSet *CDS = nullptr;
};
