// Starting and stopping the simulator program from a test, the same way on every platform.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "tests/build_settings.h"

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

// The arguments for a simulator as a controller leaves the factory, on 127.0.0.1 and a port of
// the system's choosing. The build's factory password is handed over, so that a simulator of
// another build (a Windows one under Wine, say) expects the password the window starts with.
inline QStringList factorySimulatorArguments() {
    return {QStringLiteral("--listen"),   QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"),     QStringLiteral("0"),
            QStringLiteral("--password"), QString::fromUtf8(LUMENO_TEST_FACTORY_PASSWORD)};
}

// The port named by the simulator's first line of output, "listening on 127.0.0.1:PORT" (a CR
// before its LF, as under Wine, allowed); 0 when the output does not start with that line.
inline std::uint16_t listeningPort(const QByteArray& output) {
    const QString first = QString::fromUtf8(output.left(output.indexOf('\n'))).trimmed();
    static const QRegularExpression line(
        QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d{1,5})$"));
    const QRegularExpressionMatch m = line.match(first);
    const uint port = m.hasMatch() ? m.captured(1).toUInt() : 0;
    return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

// True in a Windows build running under Wine.
inline bool runsUnderWine() {
#ifdef Q_OS_WIN
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// False under Wine, whose console events do not pass between Windows programs: there
// askSimulatorToStop() cannot work.
inline bool canAskSimulatorToStop() { return !runsUnderWine(); }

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
