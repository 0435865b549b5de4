// The reading rule for one value of the status document.
#include <QtTest>
#include <cstddef>
#include <string>
#include <string_view>

#include "net/xml_value.h"

namespace {

// The view borrows the array's bytes, so the array must outlive it. The size is passed along
// because a zero byte inside the data would otherwise end the view early.
std::string_view view(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

class TestXmlValue : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs this with value() by the _data suffix and runs value() once for each row added
    // here.
    void value_data();
    void value();
};

void TestXmlValue::value_data() {
    // All four columns have the same type, so QtTest can't notice two swapped cells: each row must
    // keep the order document, parent, child, expected.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("parent");
    QTest::addColumn<QByteArray>("child");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray gate = "<Main><Name>Gate</Name><StateName>Closed</StateName></Main>";
    QTest::newRow("plain child") << gate << QByteArray("Main") << QByteArray("Name")
                                 << QByteArray("Gate");
    QTest::newRow("second child") << gate << QByteArray("Main") << QByteArray("StateName")
                                  << QByteArray("Closed");
    // "StateName>" ends in "Name>", and that match comes before the real Name element, so the
    // result is Open and not Gate.
    QTest::newRow("child name is the tail of an earlier tag")
        << QByteArray("<Main><StateName>Open</StateName><Name>Gate</Name></Main>")
        << QByteArray("Main") << QByteArray("Name") << QByteArray("Open");
    // The end tag of DI1 does not stop the search for the child, which runs on into DI2.
    QTest::newRow("child missing in its parent is taken from a later element")
        << QByteArray("<DI1><State>1</State></DI1><DI2><Name>Door</Name></DI2>")
        << QByteArray("DI1") << QByteArray("Name") << QByteArray("Door");
    // "<Main id='1'>" holds no "Main>", but "</Main>" does. The search for the child starts there,
    // past Gate, and finds Bell.
    QTest::newRow("parent tag with an attribute is not matched")
        << QByteArray("<Main id='1'><Name>Gate</Name></Main><DI1><Name>Bell</Name></DI1>")
        << QByteArray("Main") << QByteArray("Name") << QByteArray("Bell");
    // The first "Name>" after the parent is in "</Name>", so the value starts behind that end tag
    // and runs up to the next "</".
    QTest::newRow("child tag with an attribute is not matched")
        << QByteArray("<Main><Name lang='en'>Gate</Name><StateName>Open</StateName></Main>")
        << QByteArray("Main") << QByteArray("Name") << QByteArray("<StateName>Open");
    QTest::newRow("nested markup is cut at its first end tag")
        << QByteArray("<AI><Name><b>Tank</b></Name></AI>") << QByteArray("AI") << QByteArray("Name")
        << QByteArray("<b>Tank");
    QTest::newRow("entity references stay undecoded")
        << QByteArray("<AI><Name>Tank &amp; Pump</Name></AI>") << QByteArray("AI")
        << QByteArray("Name") << QByteArray("Tank &amp; Pump");
    QTest::newRow("empty element") << QByteArray("<DI3><Alarm></Alarm></DI3>") << QByteArray("DI3")
                                   << QByteArray("Alarm") << QByteArray();
    // The expected value is empty, not "1": text counts only when an end tag follows it.
    QTest::newRow("no end tag after the child")
        << QByteArray("<Relay1><State>1") << QByteArray("Relay1") << QByteArray("State")
        << QByteArray();
    QTest::newRow("value spans lines")
        << QByteArray("<TI>\r\n<Value>\r\n21.5\r\n</Value>\r\n</TI>\r\n") << QByteArray("TI")
        << QByteArray("Value") << QByteArray("\r\n21.5\r\n");
    QTest::newRow("blanks stay") << QByteArray("<DI1><State> 1 </State></DI1>") << QByteArray("DI1")
                                 << QByteArray("State") << QByteArray(" 1 ");
    // The explicit length 4 keeps the zero byte, where a plain C string would stop after \xff.
    QTest::newRow("bytes are copied as they are")
        << QByteArray("<AI><Name>") + QByteArray("\xff\x00\xc3\xa9", 4) + "</Name></AI>"
        << QByteArray("AI") << QByteArray("Name") << QByteArray("\xff\x00\xc3\xa9", 4);

    // Nothing found: the value is empty.
    QTest::newRow("parent missing")
        << gate << QByteArray("DI1") << QByteArray("Name") << QByteArray();
    // LastOpened is in the document, but ahead of Main, and the search does not go back.
    QTest::newRow("child missing at or after the parent")
        << QByteArray("<LastOpened>9:00</LastOpened><Main><Name>Gate</Name></Main>")
        << QByteArray("Main") << QByteArray("LastOpened") << QByteArray();
    QTest::newRow("letter case counts")
        << QByteArray("<relay1><State>1</State></relay1>") << QByteArray("Relay1")
        << QByteArray("State") << QByteArray();
    QTest::newRow("child marker ends the document")
        << QByteArray("<Main><Name>") << QByteArray("Main") << QByteArray("Name") << QByteArray();
    QTest::newRow("empty document")
        << QByteArray() << QByteArray("Main") << QByteArray("Name") << QByteArray();
}

void TestXmlValue::value() {
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, parent);
    QFETCH(QByteArray, child);
    QFETCH(QByteArray, expected);
    // Parent and child come first here and the document last, unlike the column order. The views
    // point into the fetched locals, which live until the function returns.
    const std::string got = net::xmlValue(view(parent), view(child), view(document));
    // Built with its size, so bytes after a zero are compared too. A null and an empty QByteArray
    // compare equal, so rows expecting QByteArray() accept any empty result.
    QCOMPARE(QByteArray(got.data(), static_cast<qsizetype>(got.size())), expected);
}

QTEST_APPLESS_MAIN(TestXmlValue)
#include "tst_net_xml_value.moc"
