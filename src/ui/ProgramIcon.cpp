#include "ui/ProgramIcon.h"

#include <QImageReader>

QIcon ProgramIcon() {
  QIcon icon;
  // The drawing scales to every size where the toolkit can read it; the picture always reads.
  if (QImageReader::supportedImageFormats().contains("svg")) icon.addFile(QStringLiteral(":/icons/telv-export.svg"));
  icon.addFile(QStringLiteral(":/icons/telv-export.png"), QSize(48, 48));
  return icon;
}
