/*
 * Turns port states and errno values into the German sentences and phrases the window shows.
 * PortNotOpenText builds on the others: ComTipText checks the name and hands a usable one to
 * DeviceReachText, and ReadErrorReason words the system's error. LineCallReason puts a few
 * modem-line wordings in front of ReadErrorReason and leaves it the rest. The functions share no
 * state, so they can be called in any order.
 */
#include "ui/german_texts.h"

#include <cerrno>
#include <cstring>

#include "serial/device_control.h"
#include "serial/platform.h"

namespace quobin {

QString DeviceReachText(const platform::DeviceReach& reach) {
  using Kind = platform::DeviceReach::Kind;
  const QString path = QString::fromLocal8Bit(reach.path.c_str());
  const QString entry = QString::fromLocal8Bit(reach.entry.c_str());
  switch (reach.kind) {
    case Kind::kNoPortName:
      return QStringLiteral("kein Gerät");
    case Kind::kMachinePort:
      return path;
    case Kind::kBoardSocket:
      return QStringLiteral("simulierte Platine ") + entry;
    case Kind::kLink:
      return path.isEmpty() ? entry : QStringLiteral("%1 (Verknüpfung %2)").arg(path, entry);
    // Leaves the switch for the sentence at the end, which names only the entry.
    case Kind::kNotAPort:
      break;
  }
  return QStringLiteral("kein Gerät (%1 ist weder Verknüpfung noch Socket)").arg(entry);
}

QString ComTipText(const std::string& name) {
  // The no-port name has to be let through here, or it would be called an unknown port;
  // DeviceReachText has its own words for it.
  if (ComPortNumber(name) == 0 && !IsNoPortName(name))
    return QStringLiteral("kein Port dieses Namens (COM1 bis COM256)");
  return DeviceReachText(platform::ReachOf(name));
}

QString PortNotOpenText(const PortOpenFailure& failure) {
  // Tested first, since the sentences below all start with the name.
  if (failure.name.empty())
    return QStringLiteral("Es ist kein Port gewählt: einen im Menü „COM“ wählen.");
  const QString name = QString::fromStdString(failure.name);
  const QString reach = ComTipText(failure.name);
  // A word such as "COM257" in the settings file names no port; none will come.
  if (ComPortNumber(failure.name) == 0 && !IsNoPortName(failure.name))
    return QStringLiteral("%1 ist nicht geöffnet: %2.").arg(name, reach);
  const QString item = QStringLiteral("„%1:“ im Menü „COM“").arg(name);
  switch (failure.error) {
    case EBUSY:
      // One arg call with all three texts fills the places in a single pass, so a "%1" inside a
      // path is not taken for a place.
      return QStringLiteral(
                 "%1 ist belegt (%2): ein anderes Programm hält ihn. Sobald es ihn freigibt, "
                 "öffnet ihn %3.")
          .arg(name, reach, item);
    case EACCES:
    case EPERM:
      // Ends without pointing to the menu item, unlike the busy and absent cases.
      return QStringLiteral("%1 ist nicht geöffnet: %2: Zugriff verweigert.").arg(name, reach);
    default:
      break;
  }
  QString text = QStringLiteral("%1 ist jetzt nicht da: %2").arg(name, reach);
  // With error 0 there is no system reason, and the sentence goes from the reach straight to its
  // full stop.
  if (failure.error != 0) {
    text += QStringLiteral(": ") + ReadErrorReason(failure.error, std::strerror(failure.error));
  }
  // arg binds before the +, so it fills only this last literal and leaves percent signs in `text`
  // alone.
  return text + QStringLiteral(". Sobald er da ist, öffnet ihn %1.").arg(item);
}

QString DecimalText(double value, int decimals) {
  // QString::number writes a point in any locale and no thousands separators: 1234.5 with 2
  // decimals gives "1234.50", then "1234,50".
  return QString::number(value, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString LineCallReason(int error, const std::string& text) {
  switch (error) {
    case 0:
      return QString::fromLocal8Bit(text.c_str());
    case EOPNOTSUPP:
      return QStringLiteral("Vorgang nicht unterstützt");
    case ENOTTY:
      return QStringLiteral("das Gerät hat keine Modemleitungen");
    case EINVAL:
      return QStringLiteral("ungültiger Aufruf für dieses Gerät");
    default:
      // EIO, for one, comes back as "Ein-/Ausgabefehler"; a number unknown there too gives `text`
      // unchanged.
      return ReadErrorReason(error, text);
  }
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
