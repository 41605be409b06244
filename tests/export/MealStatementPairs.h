#pragma once
// The statements of each meal file as the counting rules read them (one establishment, one
// slot or one pass at a time) beside the statements the builders run, and the rows both give,
// in a form that compares them.
#include "db/FbConnection.h"
#include "export/MealStatements.h"

#include <QMap>
#include <QStringList>
#include <functional>

// A value of a row as text, an empty value marked.
inline QString RowValueText(const QVariant &value) { return value.isNull() ? QString("<null>") : value.toString(); }

// The rows of the statements, each as its values joined by "|", in one sorted list.
inline QStringList StatementRows(TFbConnection &db, const QStringList &statements) {
  QStringList rows;
  for (const QString &sql : statements)
    for (const TFbRow &row : db.Execute(sql).Rows) {
      QStringList values;
      for (const QVariant &value : row) values << RowValueText(value);
      rows << values.join('|');
    }
  rows.sort();
  return rows;
}

// The rows of the builders' statements (their column ETAB names the establishment), each
// establishment's without that column, as StatementRows gives them; rows whose ETAB is empty
// under the key "<null>".
inline QMap<QString, QStringList> StatementRowsByEtab(TFbConnection &db, const QStringList &statements) {
  QMap<QString, QStringList> rows;
  for (const QString &sql : statements) {
    const TFbResult result = db.Execute(sql);
    qsizetype etab = -1;
    for (qsizetype c = 0; c < result.Columns.size(); ++c)
      if (result.Columns[c].Name.compare("ETAB", Qt::CaseInsensitive) == 0) etab = c;
    for (const TFbRow &row : result.Rows) {
      QStringList values;
      for (qsizetype c = 0; c < row.size(); ++c)
        if (c != etab) values << RowValueText(row[c]);
      rows[etab < 0 ? QString("no ETAB column") : RowValueText(row[etab])] << values.join('|');
    }
  }
  for (QStringList &list : rows) list.sort();
  return rows;
}

// A file's statements as the counting rules read, and as the builder runs them.
struct TStatementPair {
  const char *File;
  std::function<QStringList(const TMealQuery &)> Reference;
  std::function<QStringList(const TMealQuery &)> Program;
};

// The reserved meals are read back from the work table the inserts fill (it must exist).
inline QStringList ThroughWorkTable(QStringList inserts, const char *select = RepasResSelect) {
  inserts.prepend("delete from TELV_REC_REPASRES");
  inserts << select;
  return inserts;
}

inline const TStatementPair MealStatementPairs[] = {
    {"meals by tranche, ORT", [](const TMealQuery &q) { return QStringList{OrtStatement(q)}; },
     [](const TMealQuery &q) { return QStringList{OnePass::OrtStatement(q)}; }},
    {"meals by tranche, 22.01.2016", [](const TMealQuery &q) { return QStringList{MealCountStatement(q, false)}; },
     [](const TMealQuery &q) { return QStringList{OnePass::MealCountStatement(q, false)}; }},
    {"meals by tranche, old method", [](const TMealQuery &q) { return QStringList{MealCountStatement(q, true)}; },
     [](const TMealQuery &q) { return QStringList{OnePass::MealCountStatement(q, true)}; }},
    {"reserved meals",
     [](const TMealQuery &q) {
       return ThroughWorkTable({RepasResInsert(q, TRepasResPass::Reserved), RepasResInsert(q, TRepasResPass::Taken),
                                RepasResInsert(q, TRepasResPass::TakenWithoutReservation)});
     },
     [](const TMealQuery &q) { return ThroughWorkTable({OnePass::RepasResInsert(q)}, OnePass::RepasResSelect); }},
    {"other guests", [](const TMealQuery &q) { return QStringList{RepasConvStatement(q)}; },
     [](const TMealQuery &q) { return QStringList{OnePass::RepasConvStatement(q)}; }},
    {"time slots",
     [](const TMealQuery &q) {
       QStringList statements{PassBorneStatement(q, TypeOneSlot)};
       for (int slot = 0; slot < TimeSlotCount; ++slot) statements << PassBorneStatement(q, slot);
       return statements;
     },
     [](const TMealQuery &q) { return QStringList{OnePass::PassBorneStatement(q)}; }},
};
