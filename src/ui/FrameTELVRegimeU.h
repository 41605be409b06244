#pragma once
// Maps every régime of the catering product to one régime code of the regional platform
// (REGIME.REGIME_TELV): the régimes in a grid, the platform codes in a list; a pick is saved
// at once.
#include <QFrame>

class QLabel;
class QModelIndex;
class TDBGrid;
class THBZClientDataSet;
class THBZDatasetComboBox;

class TFrameTELVRegime : public QFrame {
  Q_OBJECT
public:
  // Opens both lists on CurrentConnection(). A database error goes to the error box; the
  // frame then shows what it could read.
  explicit TFrameTELVRegime(QWidget *parent = nullptr);

  // Shows in the list the platform code of the grid's current régime (no entry when the
  // régime has none, or a code the list lacks).
  void DBGridTelvCellClick();
  // Stores the picked code in the current régime (NULL for the blank entry) and writes the
  // row to the database at once.
  void ComboRegimeTELVChange();

  static const QString RegimeCalvoroSQL;
  static const QString RegimeTelvSQL;

  QLabel *LabelTitle = nullptr;
  TDBGrid *DBGridTelv = nullptr;
  THBZDatasetComboBox *ComboRegimeTELV = nullptr;
  THBZClientDataSet *RegimeCalvoroCDS = nullptr;
  THBZClientDataSet *RegimeTelvCDS = nullptr;
};
