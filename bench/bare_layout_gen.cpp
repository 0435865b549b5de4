// Build-time helper: reads the window's stored layout and writes, as C++ table rows, every
// child widget's kind, parent, place, caption and picture. The bare start-up program builds
// the same widgets from that table by hand, so the two programs compared always show the
// same controls at the same places.
//     bare_layout_gen LAYOUT.ui OUT.inc
#include <QCoreApplication>
#include <QFile>
#include <QRect>
#include <QStringList>
#include <QTextStream>
#include <QXmlStreamReader>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Rows are kept in document order, so a parent's row always precedes those of its children.
struct Widget {
    QString kind;
    int parent = 0;  // 0: the form, n: row n - 1
    QRect geometry;
    QString text;
    QString pixmap;
};

// Works on the UTF-8 bytes, so the literal is plain ASCII. Bytes outside printable ASCII become
// three octal digits, the most an octal escape can take, so a digit that follows is not drawn into
// it: é, bytes C3 A9, gives \303\251.
QString cLiteral(const QString& s) {
    QString out = "\"";
    for (const char c : s.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += QChar(c);
        } else if (u < 0x20 || u >= 0x7f) {
            out += QString("\\%1").arg(u, 3, 8, QChar('0'));
        } else {
            out += QChar(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_layout_gen LAYOUT.ui OUT.inc\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QXmlStreamReader xml(&in);
    std::vector<Widget> widgets;
    std::vector<int> open;  // stack of open widgets: -1 the form, else a row
    QSize formSize;
    // Name of the property being read, empty once it has closed; it keeps strings of other
    // properties, such as a tool tip, out of a widget's text.
    QString property;
    QRect rect;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == u"widget") {
                if (open.empty()) {
                    open.push_back(-1);
                } else {
                    Widget w;
                    w.kind = xml.attributes().value("class").toString();
                    // The form's -1 becomes 0 and row 2 becomes 3, which leaves 0 free to mean the
                    // form.
                    w.parent = open.back() + 1;
                    widgets.push_back(w);
                    open.push_back(static_cast<int>(widgets.size()) - 1);
                }
            } else if (name == u"property") {
                property = xml.attributes().value("name").toString();
            } else if (name == u"x" || name == u"y" || name == u"width" || name == u"height") {
                const int v = xml.readElementText().toInt();
                // setX and setY move one edge and leave the opposite one, so the layout must give
                // x and y before width and height: x 10 then width 50 keeps 50, the reverse order
                // would leave 40.
                if (name == u"x") rect.setX(v);
                if (name == u"y") rect.setY(v);
                if (name == u"width") rect.setWidth(v);
                if (name == u"height") rect.setHeight(v);
            } else if (name == u"string" && !open.empty() && open.back() >= 0 &&
                       (property == "text" || property == "title")) {
                widgets[static_cast<std::size_t>(open.back())].text = xml.readElementText();
            } else if (name == u"pixmap" && !open.empty() && open.back() >= 0) {
                widgets[static_cast<std::size_t>(open.back())].pixmap = xml.readElementText();
            }
        } else if (xml.isEndElement()) {
            const auto name = xml.name();
            if (name == u"widget") {
                open.pop_back();
            } else if (name == u"rect" && property == "geometry" && !open.empty()) {
                // The rectangle is stored at its end tag, when its four numbers are in. The form
                // contributes only its size, as it has no row.
                if (open.back() < 0) {
                    formSize = rect.size();
                } else {
                    widgets[static_cast<std::size_t>(open.back())].geometry = rect;
                }
                rect = QRect();
            } else if (name == u"property") {
                property.clear();
            }
        }
    }
    // A layout without child widgets is refused too, because the table would be an array with no
    // elements. The output is opened only after this check, so a bad layout leaves an existing
    // file untouched.
    if (xml.hasError() || widgets.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(xml.errorString()));
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    QTextStream s(&out);
    s << "// Generated from " << QString::fromLocal8Bit(argv[1]) << " by bare_layout_gen.\n";
    s << "constexpr int kFormWidth = " << formSize.width() << ";\n";
    s << "constexpr int kFormHeight = " << formSize.height() << ";\n";
    s << "constexpr BareWidget kBareWidgets[] = {\n";
    for (const Widget& w : widgets) {
        // Drops the first letter of the class name, so a QLabel on the form becomes {Kind::Label,
        // 0, ...}. The source that includes the table must already declare BareWidget and a Kind
        // enumerator for each class used.
        s << "    {Kind::" << w.kind.mid(1) << ", " << w.parent << ", " << w.geometry.x() << ", "
          << w.geometry.y() << ", " << w.geometry.width() << ", " << w.geometry.height() << ", "
          << cLiteral(w.text) << ", " << cLiteral(w.pixmap) << "},\n";
    }
    s << "};\n";
    return 0;
}
