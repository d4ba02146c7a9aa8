// textrelay, the SMS gateway: one pass over the GSM modem, then it ends with
// 0 (script done), 1 (run limit) or 2 (port not opened).

#include "common/basedir.h"
#include "common/codepage.h"
#include "common/textfile.h"
#include "gateways/textrelay/form.h"
#include "gateways/textrelay/messages.h"
#include "gateways/textrelay/modem.h"
#include "gateways/textrelay/settings.h"
#include "platform/system.h"
#include "platform/window_registry.h"

#include <QApplication>

#include <exception>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace textrelay;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("Sms Gateway for Domora System");
  app.setQuitOnLastWindowClosed(false);

  fs::path base = common::currentBaseDirectory();
  std::error_code ec;
  fs::create_directory(base / "smsout", ec);
  fs::create_directory(base / "smsin", ec);
  Settings settings = readSettings(base);

  TForm1 form;
  SmsLog log(base);
  ModemEngine* enginePtr = nullptr;
  auto admem = [&](const std::string& text) {
    std::string line;
    try {
      line = log.write(text);
    } catch (const std::exception& e) {
      line = logDateTime() + " " + text;
      form.Memo1->appendPlainText(QString("Log: ") + e.what());
    }
    std::string balloon = text;
    for (char& c : balloon)
      if (c == 0x1A) c = ' ';
    if (settings.debug && text.find("Response Check") != std::string::npos) balloon = enginePtr ? enginePtr->lastCommandText() : std::string();
    form.showLine(common::fromCp1250(line), common::fromCp1250("textrelay: " + balloon));
  };
  Messages messages(base, settings, admem);
  Outgoing current;

  EngineConfig config;
  config.portName = settings.port;
  config.device = platform::comPortDevice(settings.port);
  // Any absolute path names a device as it stands (a link to a pty, say).
  if (config.device.empty() && !settings.port.empty() && settings.port.front() == '/') config.device = settings.port;
  config.speed = settings.speed;
  config.debug = settings.debug;
  config.answerInterval = settings.answerInterval;
  config.commandGap = settings.commandGap;
  config.runLimit = settings.runLimit;

  // No exception may leave a hook: it becomes a message line.
  auto guarded = [&](const char* what, auto&& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      admem(std::string(what) + ": " + e.what());
    }
  };
  EngineHooks hooks;
  hooks.admem = admem;
  hooks.setresulta = [&](const std::string& t) { form.setresulta(common::fromCp1250(t)); };
  hooks.setresults = [&](const std::string& t) { form.setresults(common::fromCp1250(t)); };
  hooks.nextOutgoing = [&] {
    SendItem item;
    guarded("Outbox", [&] {
      current = messages.NextOutgoingSms();
      item.present = current.present;
      item.argument = current.argument;
      item.body = current.body;
      item.shown = current.number + ": <" + current.text + ">";
    });
    return item;
  };
  hooks.sent = [&] { guarded("Outbox", [&] { messages.markSent(current); }); };
  hooks.refused = [&](const std::string& reason) { guarded("Outbox", [&] { messages.refused(current, reason); }); };
  hooks.readList = [&](const std::string& listing) {
    std::vector<int> deletes;
    guarded("Inbox", [&] {
      deletes = settings.pduMode ? messages.ReadSmsListPdu(listing) : messages.ReadSmsListText(listing);
    });
    return deletes;
  };
  hooks.scriptDone = [&](const std::vector<std::string>& params) {
    guarded("End of script", [&] {
      messages.CheckBatterySignal(params);
      common::writeLines(base / "phone.log", params, common::Durability::Snapshot);
      log.chklog();
    });
  };

  ModemEngine engine(config, base, hooks);
  enginePtr = &engine;
  QObject::connect(&engine, &ModemEngine::finished, &app, [&](int code) {
    form.RxTrayIcon1->hide();
    QApplication::exit(code);
  });
  form.onShutdown = [&] { engine.shutdown(); };

  platform::WindowRegistry registry;
  registry.registerWindow("Sms Gateway for Domora", [&] { engine.shutdown(); });
  registry.setQuitHandler([&] { engine.shutdown(); });

  std::ofstream(base / "sms.blk", std::ios::binary | std::ios::trunc);
  form.RxTrayIcon1->show();
  QMetaObject::invokeMethod(&engine, [&] { engine.start(); }, Qt::QueuedConnection);
  return app.exec();
}
