#include "ui/DesktopHelpers.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace {

bool HasGuiApplication() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

// xdg-open's exit statuses, as its manual lists them.
QString XdgOpenFailure(int code) {
  QString why;
  switch (code) {
  case 2: why = QStringLiteral("le dossier n'existe pas ou ne peut pas être lu"); break;
  case 3: why = QStringLiteral("aucun gestionnaire de fichiers n'est installé sur ce poste"); break;
  case 4: why = QStringLiteral("le gestionnaire de fichiers n'a pas pu l'ouvrir"); break;
  default: why = QStringLiteral("le bureau a refusé de l'ouvrir"); break;
  }
  return why + QStringLiteral(" (xdg-open, code ") + QString::number(code) + QLatin1Char(')');
}

} // namespace

void BusyCursorOn() {
  if (!HasGuiApplication()) return;
  if (QGuiApplication::overrideCursor()) QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
  else QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  // Also runs other pending events, so slots of the caller's window may run before this returns.
  QCoreApplication::processEvents();
}

void BusyCursorOff() {
  if (!HasGuiApplication()) return;
  // The pointer is set, not stacked: one call brings the default pointer back.
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  QCoreApplication::processEvents();
}

void OpenWithShell(const QString &path) {
  if (!HasGuiApplication()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void OpenFolderInFileManager(const QString &folder, const std::function<void(const QString &why)> &failed) {
  if (!QFileInfo(folder).isDir()) {
    failed(QStringLiteral("le dossier n'existe pas"));
    return;
  }
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    failed(QStringLiteral("aucun programme xdg-open n'est installé pour ouvrir un gestionnaire de fichiers"));
    return;
  }
  // Not owned by a window: a file manager that xdg-open runs in the foreground outlives it.
  auto *process = new QProcess;
  process->setProcessChannelMode(QProcess::MergedChannels);
  QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    failed(QStringLiteral("xdg-open n'a pas pu être lancé : ") + process->errorString());
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::finished, process, [process, failed](int code, QProcess::ExitStatus status) {
    // What xdg-open and the programs it tried wrote ("lynx: not found", …) says nothing to
    // staff: the reason is told from its status, the status kept for whoever helps them.
    process->readAll();
    if (status != QProcess::NormalExit) failed(QStringLiteral("xdg-open s'est arrêté avant de l'ouvrir"));
    else if (code != 0) failed(XdgOpenFailure(code));
    process->deleteLater();
  });
  process->start(opener, {folder});
}
