#include "ui/german_texts.h"

#include <cerrno>
#include <cstring>

#include "serial/platform.h"

namespace quobin {

QString ComTipInGerman(QString tip) {
  static const QString kNoDevice = QStringLiteral("no device");
  static const QString kBoard = QStringLiteral("simulated board ");
  static const QString kLink = QStringLiteral(" (link ./COM");
  static const QString kNotAPort = QStringLiteral(" is neither a link nor a socket)");
  if (tip == kNoDevice) return QStringLiteral("kein Gerät");
  if (tip == QLatin1String(platform::kNoSuchPortName))
    return QStringLiteral("kein Port dieses Namens (COM1 bis COM256)");
  if (tip.startsWith(kNoDevice + QStringLiteral(" (")) && tip.endsWith(kNotAPort)) {
    tip.chop(kNotAPort.size());
    return QStringLiteral("kein Gerät") + tip.mid(kNoDevice.size()) +
           QStringLiteral(" ist weder Verknüpfung noch Socket)");
  }
  if (tip.startsWith(kBoard)) return QStringLiteral("simulierte Platine ") + tip.mid(kBoard.size());
  const qsizetype link = tip.lastIndexOf(kLink);
  if (link >= 0 && tip.endsWith(QLatin1Char(')'))) {
    tip.replace(link, kLink.size(), QStringLiteral(" (Verknüpfung ./COM"));
  }
  return tip;
}

QString PortNotOpenText(const PortOpenFailure& failure) {
  if (failure.name.empty()) return QStringLiteral("Es ist kein Port geöffnet.");
  QString text =
      QStringLiteral("%1 ist nicht geöffnet: %2")
          .arg(QString::fromStdString(failure.name),
               ComTipInGerman(QString::fromStdString(platform::DescribeDevice(failure.name))));
  if (failure.error != 0) {
    text += QStringLiteral(": ") + ReadErrorReason(failure.error, std::strerror(failure.error));
  }
  return text + QLatin1Char('.');
}

QString ReadErrorReason(int error, const std::string& fallback) {
  switch (error) {
    case EIO:
      return QStringLiteral("Ein-/Ausgabefehler");
    case EACCES:
    case EPERM:
      return QStringLiteral("Zugriff verweigert");
    case ENOENT:
      return QStringLiteral("Datei nicht gefunden");
    case EISDIR:
      return QStringLiteral("Ist ein Ordner");
    case ENXIO:
    case ENODEV:
      return QStringLiteral("Gerät nicht vorhanden");
    case EBUSY:
      return QStringLiteral("Gerät belegt");
    case ECONNREFUSED:
      return QStringLiteral("Verbindung abgelehnt");
    case ENOMEM:
      return QStringLiteral("Nicht genug Speicher");
    case ETIMEDOUT:
      return QStringLiteral("Zeitüberschreitung");
#ifdef ESTALE  // a network file system's error, which not every C library names
    case ESTALE:
      return QStringLiteral("Datei auf dem Netzlaufwerk nicht mehr gültig");
#endif
    case EINTR:
      return QStringLiteral("Lesen unterbrochen");
    case ENOSPC:
      return QStringLiteral("Kein Platz mehr auf dem Datenträger");
    case EOVERFLOW:
    case EFBIG:
      return QStringLiteral("Datei zu groß");
    default:
      return QString::fromLocal8Bit(fallback.c_str());
  }
}

}  // namespace quobin
