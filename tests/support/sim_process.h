// Starting and stopping the simulator program from a test, the same way on every platform.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace support {

// Sets `process` up to run the simulator: `builtProgram`, the build's own, unless the
// environment names another command in LUMENO_SIM_COMMAND (a command line, for instance a
// Windows simulator under Wine: "tools/windows/wine-run.sh .../lumeno-controller-sim.exe").
// The arguments follow the command's own.
inline void setUpSimulator(QProcess& process, const QString& builtProgram,
                           const QStringList& arguments) {
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("LUMENO_SIM_COMMAND"));
    if (command.isEmpty()) command << builtProgram;
    process.setProgram(command.takeFirst());
    process.setArguments(command + arguments);
#ifdef Q_OS_WIN
    // A console of its own (without a window), so that a Ctrl+C reaches the simulator alone.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
}

// False in a Windows build running under Wine, whose console events do not pass between
// Windows programs: there askSimulatorToStop() cannot work.
inline bool canAskSimulatorToStop() {
#ifdef Q_OS_WIN
    return !::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
#else
    return true;
#endif
}

// Asks the simulator to stop as its user or the system would: SIGTERM, or on Windows a Ctrl+C
// on the simulator's console. A Windows simulator under Wine through LUMENO_SIM_COMMAND gets
// SIGINT, which Wine hands to it as a Ctrl+C (a SIGTERM would end it at once). The closing
// line it then writes is simulatorStopLine(). False when it could not be asked.
inline bool askSimulatorToStop(QProcess& process) {
    if (!canAskSimulatorToStop() || process.state() != QProcess::Running ||
        process.processId() <= 0)
        return false;
#ifdef Q_OS_WIN
    // Ctrl+C goes to every process of a console: join the simulator's own for the moment,
    // with Ctrl+C ignored here for good (the event may arrive after this process has left).
    ::FreeConsole();
    if (!::AttachConsole(DWORD(process.processId()))) return false;
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    ::FreeConsole();
    return sent;
#else
    if (!qEnvironmentVariableIsEmpty("LUMENO_SIM_COMMAND"))
        return ::kill(pid_t(process.processId()), SIGINT) == 0;
    process.terminate();
    return true;
#endif
}

// The last line the simulator writes when askSimulatorToStop() stopped it.
inline QString simulatorStopLine() {
#ifdef Q_OS_WIN
    return QStringLiteral("stopped (Ctrl+C)");
#else
    return qEnvironmentVariableIsEmpty("LUMENO_SIM_COMMAND") ? QStringLiteral("stopped (SIGTERM)")
                                                             : QStringLiteral("stopped (Ctrl+C)");
#endif
}

}  // namespace support
