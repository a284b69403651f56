#include "ui/com_menu.h"

#include "serial/device_control.h"
#include "ui/german_texts.h"

namespace quobin {

std::string ComMenuSysfsRoot = "/sys";

QString AdapterInGerman(const platform::AdapterInfo& a) {
  if (a.driver.empty() && a.usbId.empty()) return {};
  QString text = QString::fromStdString(a.tty);
  if (!a.driver.empty()) text += QStringLiteral(", Treiber ") + QString::fromStdString(a.driver);
  if (!a.usbId.empty()) {
    text += QStringLiteral(", USB ") + QString::fromStdString(a.usbId);
    const std::string name = a.manufacturer + (a.manufacturer.empty() ? "" : " ") + a.product;
    if (!name.empty()) text += QStringLiteral(" (") + QString::fromStdString(name) + u')';
    if (!a.serial.empty())
      text += QStringLiteral(", Seriennummer ") + QString::fromStdString(a.serial);
  }
  return text;
}

QString ComItemTip(int n, const std::vector<platform::PortListing>& listed) {
  const std::string name = ComPortName(n);
  for (const platform::PortListing& port : listed) {
    if (port.number != n) continue;
    // On Windows a listed port is its kernel device ("\Device\VCP0"), the system's own name,
    // and the adapter says nothing more; elsewhere the port reaches what its name leads to.
    const bool kernelDevice = port.adapter.tty == name;
    const QString reaches =
        kernelDevice ? QString::fromStdString(port.reaches) : ComTipText(name);
    const QString adapter = kernelDevice ? QString() : AdapterInGerman(port.adapter);
    return adapter.isEmpty() ? reaches : reaches + QStringLiteral(" – ") + adapter;
  }
  const QString reaches = ComTipText(name);
  // "kein Gerät" says it already; a path or a device name alone would read as if it were there.
  if (reaches.startsWith(QStringLiteral("kein "))) return reaches;
  return reaches + QStringLiteral(" – nicht vorhanden");
}

QString UnreachedDeviceTip(const platform::PortListing& device) {
  QString adapter = AdapterInGerman(device.adapter);
  if (adapter.isEmpty()) adapter = QString::fromStdString(device.reaches);
  return QStringLiteral("%1 – kein COM-Name führt hin; eine Verknüpfung COMn im Arbeitsordner "
                        "macht ihn zu COMn (ln -s %2 COM10)")
      .arg(adapter, QString::fromStdString(device.reaches));
}

}  // namespace quobin
