// Helpers shared by the end-to-end tests of the window: responses for the scripted loopback
// server, small status documents, and pointing the window at loopback.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

#include "tests/build_settings.h"
#include "ui/unit1.h"

namespace support {

// An HTTP response with the given status line text ("200 OK") and a body of stated length.
inline std::string response(const char* status, const QByteArray& body) {
    return "HTTP/1.0 " + std::string(status) +
           "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body.toStdString();
}

inline std::string ok(const QByteArray& body) { return response("200 OK", body); }

// A status document naming the opener's state and the two relays' states.
inline QByteArray statusDocument(const char* relay1, const char* relay2,
                                 const char* opener = "Closed") {
    return QByteArray(
               "<?xml version=\"1.0\"?>\r\n<current_state>\r\n<Main><Name>Gate</Name>"
               "<StateName>") +
           opener +
           "</StateName></Main>\r\n"
           "<DI1><Name>Bell</Name><State>1</State><Alarm>0</Alarm></DI1>\r\n"
           "<Relay1><Name>Lamp</Name><State>" +
           relay1 + "</State></Relay1>\r\n<Relay2><Name>Lock</Name><State>" + relay2 +
           "</State></Relay2>\r\n</current_state>\r\n";
}

inline const QByteArray kRefusal =
    "<?xml version=\"1.0\"?>\r\n<current_state><Message>Wrong password</Message>"
    "</current_state>\r\n";

// Every test sets the address box to loopback before it presses anything: the window starts
// with a private address.
inline void aimAt(TForm1& w, std::uint16_t port) {
    w.ipTextBox->setText(QStringLiteral("127.0.0.1"));
    w.portTextBox->setText(QString::number(port));
}

// The request line of recorded request bytes, without its CR LF.
inline QByteArray requestLine(const std::string& request) {
    return QByteArray::fromStdString(request.substr(0, request.find("\r\n")));
}

// The query the window sends with the factory password in the password box and `parameter`:
// the password percent-encoded as a query value, here by Qt's encoder (every byte but
// A-Z a-z 0-9 - . _ ~ as %XX).
inline QByteArray factoryQuery(const QByteArray& parameter) {
    return "pw=" + QByteArray(LUMENO_TEST_FACTORY_PASSWORD).toPercentEncoding() + "&" + parameter;
}

inline QByteArray statusRequestLine(const QByteArray& query) {
    return "GET /current_state.xml?" + query + " HTTP/1.0";
}

}  // namespace support
