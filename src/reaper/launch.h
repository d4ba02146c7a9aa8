#pragma once
// Starting a watched program so that the watchdog can end it whole: the
// program leads a process group of its own (and a session), so a signal to
// the group reaches what it started itself. It is not the watchdog's child:
// it runs on when the watchdog ends, and leaves no zombie behind.

#include "platform/process.h"

#include <QString>
#include <QStringList>

namespace reaper {

// As platform::startProgram, the program leading its own process group.
platform::StartResult startLeader(const QString& program, const QStringList& args, const QString& workdir);

} // namespace reaper
