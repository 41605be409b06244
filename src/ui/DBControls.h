#pragma once
// Controls bound to a client dataset's current record, as the dialogs edit their tables: a
// grid with chosen columns, a text edit on one field and a check box on a 1/0 field.
#include "ui/DataSetTableModel.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QVector>

#include <functional>

class THBZClientDataSet;

// A grid over a dataset showing the declared columns only, in their order, titles and
// widths. The grid's current row is the dataset's current record both ways. Insert adds a
// record, Ctrl+Delete deletes the current one after a question, Escape drops the record
// being edited or inserted. Values a field refuses go to the error box.
class TDBGrid : public QTableView {
  Q_OBJECT
public:
  struct TColumn {
    TColumn(QString fieldName, QString title, int width, bool readOnly = false, QString mask = QString())
        : FieldName(std::move(fieldName)), Title(std::move(title)), Width(width), ReadOnly(readOnly),
          Mask(std::move(mask)) {}
    QString FieldName;
    QString Title;  // empty: the field name
    int Width = 64;
    bool ReadOnly = false;
    // Shown instead of every value (a password); such a column is never edited in the grid,
    // where the editor would show the value itself.
    QString Mask;
  };

  explicit TDBGrid(QWidget *parent = nullptr);

  // nullptr empties the grid.
  void SetDataSet(THBZClientDataSet *dataSet, const QVector<TColumn> &columns);
  THBZClientDataSet *DataSet() const;
  TDataSetTableModel *DataModel() const { return FModel; }
  // Cells of columns not read-only can be edited; Insert and Ctrl+Delete work.
  void SetEditable(bool editable);
  bool Editable() const { return FEditable; }

  // The model column of a field (-1 when absent).
  int ColumnOfField(const QString &fieldName) const;
  // When the columns are wider than the grid, they give up the room they have beyond their
  // titles (texts are then cut) so that the last columns stay in sight.
  void SetFitToWidth(bool fit);
  // The width of the shown columns before any such fitting.
  int NaturalColumnsWidth() const;

signals:
  // A mouse click on a cell, once the dataset is on its record.
  void CellClick(const QModelIndex &index);

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void ArrangeColumns();
  void FitColumns();
  void FollowDataSet(int row);
  void FollowView(const QModelIndex &current);
  void Act(const std::function<void()> &action);

  TDataSetTableModel *FModel = nullptr;
  QVector<TColumn> FColumns;
  bool FEditable = false;
  bool FSyncing = false;
  bool FFitToWidth = false;
  QVector<int> FNaturalWidths;  // per model column, as ArrangeColumns gave them
};

// A text edit on one field of the current record. Typing puts the record in editing and
// writes the text into the field; a text the field cannot take (letters in a number) is
// kept in the edit and refused when the record is written (UpdateRecord) or the edit is
// left, so the user sees the error and the record stays in editing.
class TDBEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TDBEdit(QWidget *parent = nullptr);
  void SetDataField(THBZClientDataSet *dataSet, const QString &fieldName);
  // The name users know the field by; a value the field refuses is reported under it.
  QString Caption;
  // Writes a pending text into the field; raises the field's refusal.
  void UpdateRecord();
  // Shows the field's value, dropping a text not written.
  void Refresh();
  bool Pending() const { return FPending; }

private:
  void Typed(const QString &text);
  void Follow();

  QPointer<THBZClientDataSet> FDataSet;
  QString FFieldName;
  bool FPending = false;
  bool FTyping = false;
};

// A check box on an integer field of the current record: ticked stores ValueChecked,
// unticked ValueUnchecked; it shows ticked when the field holds ValueChecked.
class TDBCheckBox : public QCheckBox {
  Q_OBJECT
public:
  explicit TDBCheckBox(const QString &caption, QWidget *parent = nullptr);
  void SetDataField(THBZClientDataSet *dataSet, const QString &fieldName);
  void Refresh();

  int ValueChecked = 1;
  int ValueUnchecked = 0;

private:
  void Clicked(bool checked);

  QPointer<THBZClientDataSet> FDataSet;
  QString FFieldName;
};
