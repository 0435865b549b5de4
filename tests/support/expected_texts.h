// Texts the tests expect from the program, written here once and independently of the
// program's own constants, so that a changed text in the program fails the tests.
#pragma once

namespace support {

// The fixed tail of every request the device link sends, after its Host line (and its
// Authorization line, when the address holds user-info).
inline constexpr char kRequestTail[] =
    "Keep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: Mozilla/4.0 (compatible; Synapse)"
    "\r\n\r\n";

// The window's status line after a status document arrived.
inline constexpr char kEstablishedText[] = "Connection Established.";
// The window's status line after the controller refused the password.
inline constexpr char kWrongPasswordText[] = "Wrong Password.";
// The window's status line after a failed transfer.
inline constexpr char kFailureText[] =
    "Error connecting to server. Check IP/Port/Password fields again! (Administrator could be "
    "logged in.)";

}  // namespace support
