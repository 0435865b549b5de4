// What the device link sends: the status URL, its split into host, port and request-URI,
// and the exact request bytes composed from it. Pure functions, no sockets. The password's
// encoding is checked here, in statusUrl's table, and nowhere above: the exchanges and the
// window check only that what they are given goes out.
#include <QtTest>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_request.h"
#include "net/status_url.h"
#include "net/url_split.h"
#include "tests/support/expected_texts.h"

namespace {

QByteArray bytes(std::string_view text) { return QByteArray(text.data(), qsizetype(text.size())); }
std::string_view view(const QByteArray& b) { return {b.constData(), std::size_t(b.size())}; }

const QByteArray kTail = support::kRequestTail;

}  // namespace

class TestNetRequest : public QObject {
    Q_OBJECT

private slots:
    void statusUrl_data();
    void statusUrl();
    void splitUrl_data();
    void splitUrl();
    void port_data();
    void port();
    void request_data();
    void request();
    void base64_data();
    void base64();
};

void TestNetRequest::statusUrl_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("parameter");
    QTest::addColumn<QByteArray>("url");

    QTest::newRow("plain status request ends in pw=pelix&")
        << QByteArray("127.0.0.1") << QByteArray("80") << QByteArray("pelix") << QByteArray()
        << QByteArray("http://127.0.0.1:80/current_state.xml?pw=pelix&");
    QTest::newRow("command parameter after the &")
        << QByteArray("127.0.0.1") << QByteArray("8080") << QByteArray("pelix")
        << QByteArray("MS=1")
        << QByteArray("http://127.0.0.1:8080/current_state.xml?pw=pelix&MS=1");
    QTest::newRow("address and port as typed")
        << QByteArray("") << QByteArray("080") << QByteArray("Pelix09") << QByteArray("R2=0")
        << QByteArray("http://:080/current_state.xml?pw=Pelix09&R2=0");
    QTest::newRow("unreserved password bytes unchanged")
        << QByteArray("h") << QByteArray("80") << QByteArray("AZaz09-._~") << QByteArray()
        << QByteArray("http://h:80/current_state.xml?pw=AZaz09-._~&");
    QTest::newRow("password cannot add a command")
        << QByteArray("h") << QByteArray("80") << QByteArray("x&MS=1") << QByteArray()
        << QByteArray("http://h:80/current_state.xml?pw=x%26MS%3D1&");
    QTest::newRow("blank, CR LF, percent and 8-bit bytes encoded")
        << QByteArray("h") << QByteArray("80") << QByteArray("a b\r\n%\xe4\x7f/?#@") << QByteArray()
        << QByteArray("http://h:80/current_state.xml?pw=a%20b%0D%0A%25%E4%7F%2F%3F%23%40&");
    QTest::newRow("CR LF and a header line cannot reach the request")
        << QByteArray("h") << QByteArray("80") << QByteArray("x\r\nHost: evil") << QByteArray()
        << QByteArray("http://h:80/current_state.xml?pw=x%0D%0AHost%3A%20evil&");
    QTest::newRow("empty password")
        << QByteArray("h") << QByteArray("80") << QByteArray() << QByteArray()
        << QByteArray("http://h:80/current_state.xml?pw=&");
    QTest::newRow("NUL byte encoded")
        << QByteArray("h") << QByteArray("80") << QByteArray("a\0b", 3) << QByteArray()
        << QByteArray("http://h:80/current_state.xml?pw=a%00b&");
}

void TestNetRequest::statusUrl() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, parameter);
    QFETCH(QByteArray, url);
    QCOMPARE(
        bytes(net::composeStatusUrl(view(address), view(port), view(password), view(parameter))),
        url);
}

void TestNetRequest::splitUrl_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("bracketed");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("requestUri");
    QTest::addColumn<bool>("userInfo");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");

    QTest::newRow("ordinary status URL")
        << QByteArray("http://127.0.0.1:8080/current_state.xml?pw=pelix&MS=1") << true
        << QByteArray("127.0.0.1") << false << QByteArray("8080")
        << QByteArray("/current_state.xml?pw=pelix&MS=1") << false << QByteArray() << QByteArray();
    QTest::newRow("request-URI kept byte for byte")
        << QByteArray("http://h/a b?x=%41&#frag%") << true << QByteArray("h") << false
        << QByteArray("80") << QByteArray("/a b?x=%41&#frag%") << false << QByteArray()
        << QByteArray();
    QTest::newRow("scheme in any letter case")
        << QByteArray("HtTp://h:81") << true << QByteArray("h") << false << QByteArray("81")
        << QByteArray("/") << false << QByteArray() << QByteArray();
    QTest::newRow("empty host becomes localhost")
        << QByteArray("http://:81/x") << true << QByteArray("localhost") << false
        << QByteArray("81") << QByteArray("/x") << false << QByteArray() << QByteArray();
    QTest::newRow("address with a colon: port keeps the rest")
        << QByteArray("http://127.0.0.1:8080:80/x") << true << QByteArray("127.0.0.1") << false
        << QByteArray("8080:80") << QByteArray("/x") << false << QByteArray() << QByteArray();
    QTest::newRow("address with a slash moves into the request-URI")
        << QByteArray("http://127.0.0.1/a:80/x") << true << QByteArray("127.0.0.1") << false
        << QByteArray("80") << QByteArray("/a:80/x") << false << QByteArray() << QByteArray();
    QTest::newRow("bracketed IPv6 with port")
        << QByteArray("http://[::1]:8080/x") << true << QByteArray("::1") << true
        << QByteArray("8080") << QByteArray("/x") << false << QByteArray() << QByteArray();
    QTest::newRow("bracketed IPv6 without port")
        << QByteArray("http://[fe80::1]/") << true << QByteArray("fe80::1") << true
        << QByteArray("80") << QByteArray("/") << false << QByteArray() << QByteArray();
    QTest::newRow("IPv6 without brackets splits at its first colon")
        << QByteArray("http://::1:8080/x") << true << QByteArray("localhost") << false
        << QByteArray(":1:8080") << QByteArray("/x") << false << QByteArray() << QByteArray();
    QTest::newRow("empty brackets are localhost")
        << QByteArray("http://[]:81/") << true << QByteArray("localhost") << false
        << QByteArray("81") << QByteArray("/") << false << QByteArray() << QByteArray();
    QTest::newRow("user-info decoded and removed")
        << QByteArray("http://ad%6Din:se%3Acr%zzet@127.0.0.1:81/x") << true
        << QByteArray("127.0.0.1") << false << QByteArray("81") << QByteArray("/x") << true
        << QByteArray("admin") << QByteArray("se:cr%zzet");
    QTest::newRow("user-info without password")
        << QByteArray("http://admin@h/") << true << QByteArray("h") << false << QByteArray("80")
        << QByteArray("/") << true << QByteArray("admin") << QByteArray();
    QTest::newRow("first @ ends user-info")
        << QByteArray("http://a@b@h/") << true << QByteArray("b@h") << false << QByteArray("80")
        << QByteArray("/") << true << QByteArray("a") << QByteArray();
    QTest::newRow("@ after the first slash is path")
        << QByteArray("http://h/x@y:z") << true << QByteArray("h") << false << QByteArray("80")
        << QByteArray("/x@y:z") << false << QByteArray() << QByteArray();

    const QByteArray none;
    for (const char* url :
         {"https://h/", "h:80/x", "ftp://h/", "http:/h/", "http://[::1/x", "http://[::1]80/x"}) {
        QTest::newRow(url) << QByteArray(url) << false << none << false << none << none << false
                           << none << none;
    }
}

void TestNetRequest::splitUrl() {
    QFETCH(QByteArray, url);
    QFETCH(bool, valid);
    const auto parts = net::splitUrl(view(url));
    QCOMPARE(parts.has_value(), valid);
    if (!valid) return;
    QFETCH(QByteArray, host);
    QFETCH(bool, bracketed);
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, requestUri);
    QFETCH(bool, userInfo);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QCOMPARE(bytes(parts->host), host);
    QCOMPARE(parts->bracketed, bracketed);
    QCOMPARE(bytes(parts->port), port);
    QCOMPARE(bytes(parts->requestUri), requestUri);
    QCOMPARE(parts->hasUserInfo, userInfo);
    QCOMPARE(bytes(parts->user), user);
    QCOMPARE(bytes(parts->password), password);
}

void TestNetRequest::port_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("port");  // 0: names no port
    QTest::newRow("80") << QByteArray("80") << 80;
    QTest::newRow("leading zeros") << QByteArray("000080") << 80;
    QTest::newRow("highest") << QByteArray("65535") << 65535;
    QTest::newRow("one past highest") << QByteArray("65536") << 0;
    QTest::newRow("many digits") << QByteArray("99999999999999999999999") << 0;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("service name") << QByteArray("http") << 0;
    QTest::newRow("sign") << QByteArray("+80") << 0;
    QTest::newRow("blank") << QByteArray("80 ") << 0;
    QTest::newRow("colon and more") << QByteArray("8080:80") << 0;
}

void TestNetRequest::port() {
    QFETCH(QByteArray, text);
    QFETCH(int, port);
    const auto parsed = net::parsePort(view(text));
    QCOMPARE(parsed.has_value() ? int(*parsed) : 0, port);
}

void TestNetRequest::request_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("request");  // empty: nothing may be sent

    QTest::newRow("port 80 left out of Host")
        << QByteArray("http://127.0.0.1:80/current_state.xml?pw=pelix&")
        << "GET /current_state.xml?pw=pelix& HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kTail;
    QTest::newRow("no port in URL")
        << QByteArray("http://h/x") << "GET /x HTTP/1.0\r\nHost: h\r\n" + kTail;
    QTest::newRow("port 8080 in Host") << QByteArray("http://127.0.0.1:8080/x")
                                       << "GET /x HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n" + kTail;
    QTest::newRow("port 080 named as written")
        << QByteArray("http://127.0.0.1:080/x")
        << "GET /x HTTP/1.0\r\nHost: 127.0.0.1:080\r\n" + kTail;
    QTest::newRow("empty host is localhost")
        << QByteArray("http://:81/x") << "GET /x HTTP/1.0\r\nHost: localhost:81\r\n" + kTail;
    QTest::newRow("IPv6 host in brackets")
        << QByteArray("http://[::1]:81/x") << "GET /x HTTP/1.0\r\nHost: [::1]:81\r\n" + kTail;
    QTest::newRow("user-info gives Basic authorization")
        << QByteArray("http://admin:pelix@127.0.0.1:81/x")
        << "GET /x HTTP/1.0\r\nHost: 127.0.0.1:81\r\nAuthorization: Basic YWRtaW46cGVsaXg=\r\n" +
               kTail;
    QTest::newRow("decoded user-info is what is encoded")
        << QByteArray("http://a%40b:%3A@h/")
        << "GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic YUBiOjo=\r\n" + kTail;
    QTest::newRow("empty user name sends no authorization")
        << QByteArray("http://:pelix@h/") << "GET / HTTP/1.0\r\nHost: h\r\n" + kTail;
    QTest::newRow("blank and control bytes in the request-URI encoded")
        << QByteArray("http://h/a b\r\nX: y\t\x7f\x01\xff%20")
        << "GET /a%20b%0D%0AX:%20y%09%7F%01\xff%20 HTTP/1.0\r\nHost: h\r\n" + kTail;
    QTest::newRow("NUL in the request-URI encoded")
        << QByteArray("http://h/a\0b", 12) << "GET /a%00b HTTP/1.0\r\nHost: h\r\n" + kTail;
    QTest::newRow("encoded password goes out as it is")
        << QByteArray(net::composeStatusUrl("h", "80", "a b&MS=1", "").c_str())
        << "GET /current_state.xml?pw=a%20b%26MS%3D1& HTTP/1.0\r\nHost: h\r\n" + kTail;

    for (const QByteArray& url :
         {QByteArray("http://h x:80/"), QByteArray("http://h\r\nX: y/"),
          QByteArray("http://h:80 /"), QByteArray("http://h:8\t0/"), QByteArray("http://h\x7f/"),
          QByteArray("http://h\0/", 10), QByteArray("http://[::1 ]/")}) {
        QTest::newRow(("refused: " + url.toPercentEncoding()).constData()) << url << QByteArray();
    }
}

void TestNetRequest::request() {
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, request);
    const auto parts = net::splitUrl(view(url));
    QVERIFY(parts);
    const auto composed = net::composeRequest(*parts);
    QCOMPARE(composed.has_value(), !request.isEmpty());
    if (composed) QCOMPARE(bytes(*composed), request);
}

void TestNetRequest::base64_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("encoded");
    for (const auto& [in, out] : {std::pair{"", ""},
                                  {"f", "Zg=="},
                                  {"fo", "Zm8="},
                                  {"foo", "Zm9v"},
                                  {"foob", "Zm9vYg=="},
                                  {"fooba", "Zm9vYmE="},
                                  {"foobar", "Zm9vYmFy"},
                                  {"\xff\xfe", "//4="}}) {
        QTest::newRow(out) << QByteArray(in) << QByteArray(out);
    }
}

void TestNetRequest::base64() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, encoded);
    QCOMPARE(bytes(net::base64Encode(view(input))), encoded);
}

QTEST_APPLESS_MAIN(TestNetRequest)
#include "tst_net_request.moc"
