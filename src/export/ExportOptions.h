#pragma once
// The choices a run reads from the window's option boxes, given to the export engine as a
// plain value: the window fills it from its boxes before each run; tests set it directly.
#include <QDate>

struct TExportOptions {
  // Date range of the meal files (date parts, both ends included).
  QDate DateDebut;
  QDate DateFin;
  // Meals by tranche: "Méthode ORT", or the old method (tariff of the individual's régime).
  bool MethodeORT = false;
  bool AncienneMethode = false;
  // "Tout exporter", else the kind boxes, select the configured meal runs.
  bool ExportAll = true;
  bool Eleves = true;
  bool RepasElevesQF = true;
  bool ResasElevesQF = true;
  bool RepasConv = true;
  bool PassBorne = true;
  // "Ne pas envoyer le fichier par FTP ": files are written, not sent.
  bool NoSendFTP = false;
  // "Enregistrer le log du transfert FTP": uploads log their command and curl's output.
  bool LogCommand = true;
  // Pupils file: next school year, and the 2019 layout (anonymous identity columns).
  bool AnneeSuivante = false;
  bool Version2019 = true;
  // Started by the command line: no question is asked and no dialog opened, messages go
  // to the log instead.
  bool Unattended = false;
};
