// A stand-in for the UI Automation core (uiautomationcore.dll) that records what a window's
// providers give a client, for a test under Wine, whose own core serves no client.
//
// It says that clients are listening, so that the window raises its events. Each
// UiaReturnRawElementProvider (the window answering WM_GETOBJECT for the UI Automation root)
// walks the window's provider tree and records every element: control type, name, automation
// id, description, help text, password flag, toggle state, value and text. Every UiaRaise* call
// is recorded with the element it names and what it carries. Records are JSON objects, one a
// line, appended to the file that the environment variable LUMENO_UIA_LOG names (UTF-8);
// without it nothing is recorded. Every call comes on the window's thread, as it does from Qt.
#include <cstdio>
#include <iterator>
#include <string>

#include "tests/ui_automation/patterns.h"

// The functions Qt resolves. mingw-w64's uiautomationcoreapi.h cannot be included from C++
// (a parameter there is named "new"), and lacks the first and the last.
extern "C" {
BOOL WINAPI UiaClientsAreListening();
LRESULT WINAPI UiaReturnRawElementProvider(HWND hwnd, WPARAM wParam, LPARAM lParam,
                                           IRawElementProviderSimple* root);
HRESULT WINAPI UiaHostProviderFromHwnd(HWND hwnd, IRawElementProviderSimple** provider);
HRESULT WINAPI UiaRaiseAutomationEvent(IRawElementProviderSimple* provider, EVENTID id);
HRESULT WINAPI UiaRaiseAutomationPropertyChangedEvent(IRawElementProviderSimple* provider,
                                                      PROPERTYID id, VARIANT oldValue,
                                                      VARIANT newValue);
HRESULT WINAPI UiaRaiseNotificationEvent(IRawElementProviderSimple* provider, int kind,
                                         int processing, BSTR displayString, BSTR activityId);
}

namespace {

// Bounds of one walk: a window has some sixty elements, a few levels deep.
constexpr int kMaxDepth = 16;
constexpr int kMaxElements = 1000;

std::string utf8(const wchar_t* text, int length) {
    if (!text || length <= 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::string utf8(BSTR text) { return text ? utf8(text, int(SysStringLen(text))) : std::string(); }

// `text` as a JSON string, quotes included.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// One JSON object, built member by member.
class Object {
public:
    Object& add(const char* key, const std::string& json) {
        text_ += (text_.size() > 1 ? "," : "") + quoted(key) + ":" + json;
        return *this;
    }
    Object& text(const char* key, const std::string& value) { return add(key, quoted(value)); }
    Object& number(const char* key, long value) { return add(key, std::to_string(value)); }
    Object& flag(const char* key, bool value) { return add(key, value ? "true" : "false"); }
    std::string str() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

// A VARIANT as JSON: strings, integers, booleans and reals as such; empty as null; anything
// else by its type number.
std::string json(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY:
            return "null";
        case VT_BSTR:
            return quoted(utf8(v.bstrVal));
        case VT_I4:
            return std::to_string(v.lVal);
        case VT_BOOL:
            return v.boolVal ? "true" : "false";
        case VT_R8:
            return std::to_string(v.dblVal);
        default:
            return Object().number("vt", v.vt).str();
    }
}

template <typename Table>
std::string nameIn(const Table& table, int id) {
    for (const uia::Named& n : table) {
        if (n.id == id) return n.name;
    }
    return std::to_string(id);
}

template <size_t N>
std::string nameAt(const char* const (&names)[N], long index) {
    return index >= 0 && size_t(index) < N ? names[index] : std::to_string(index);
}

std::string property(IRawElementProviderSimple* e, PROPERTYID id) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(e->GetPropertyValue(id, &v))) return "null";
    std::string out = json(v);
    VariantClear(&v);
    return out;
}

// The pattern's interface of `e`, or null when it has none.
template <typename Interface>
Interface* pattern(IRawElementProviderSimple* e, PATTERNID id, const GUID& iid) {
    IUnknown* unknown = nullptr;
    if (FAILED(e->GetPatternProvider(id, &unknown)) || !unknown) return nullptr;
    void* found = nullptr;
    unknown->QueryInterface(iid, &found);
    unknown->Release();
    return static_cast<Interface*>(found);
}

// The element's own members: its properties and what its patterns give.
Object describe(IRawElementProviderSimple* e) {
    Object o;
    VARIANT type;
    VariantInit(&type);
    if (SUCCEEDED(e->GetPropertyValue(UIA_ControlTypePropertyId, &type)) && type.vt == VT_I4) {
        o.text("type", nameAt(uia::kControlTypes, type.lVal - uia::kFirstControlType));
    }
    VariantClear(&type);
    o.add("name", property(e, UIA_NamePropertyId))
        .add("automationId", property(e, UIA_AutomationIdPropertyId))
        .add("className", property(e, UIA_ClassNamePropertyId))
        .add("description", property(e, UIA_FullDescriptionPropertyId))
        .add("help", property(e, UIA_HelpTextPropertyId))
        .add("password", property(e, UIA_IsPasswordPropertyId))
        .add("enabled", property(e, UIA_IsEnabledPropertyId));
    if (auto* toggle =
            pattern<uia::IToggleProvider>(e, UIA_TogglePatternId, uia::kIidToggleProvider)) {
        int state = -1;
        if (SUCCEEDED(toggle->get_ToggleState(&state))) {
            o.text("toggle", nameAt(uia::kToggleStates, state));
        }
        toggle->Release();
    }
    if (auto* value = pattern<uia::IValueProvider>(e, UIA_ValuePatternId, uia::kIidValueProvider)) {
        BSTR text = nullptr;
        if (SUCCEEDED(value->get_Value(&text))) o.text("value", utf8(text));
        SysFreeString(text);
        value->Release();
    }
    if (auto* provider = pattern<uia::ITextProvider>(e, UIA_TextPatternId, uia::kIidTextProvider)) {
        uia::ITextRangeProvider* range = nullptr;
        if (SUCCEEDED(provider->get_DocumentRange(&range)) && range) {
            BSTR text = nullptr;
            if (SUCCEEDED(range->GetText(-1, &text))) o.text("text", utf8(text));
            SysFreeString(text);
            range->Release();
        }
        provider->Release();
    }
    return o;
}

std::string describeElement(IRawElementProviderSimple* e) { return e ? describe(e).str() : "null"; }

// The element and, through the fragment navigation, its children, depth first.
std::string walk(IRawElementProviderFragment* fragment, int depth, int& count) {
    IRawElementProviderSimple* simple = nullptr;
    fragment->QueryInterface(IID_IRawElementProviderSimple, reinterpret_cast<void**>(&simple));
    Object o = simple ? describe(simple) : Object();
    if (simple) simple->Release();
    ++count;

    std::string children = "[";
    IRawElementProviderFragment* child = nullptr;
    if (depth < kMaxDepth) fragment->Navigate(NavigateDirection_FirstChild, &child);
    while (child && count < kMaxElements) {
        if (children.size() > 1) children += ',';
        children += walk(child, depth + 1, count);
        IRawElementProviderFragment* next = nullptr;
        child->Navigate(NavigateDirection_NextSibling, &next);
        child->Release();
        child = next;
    }
    if (child) child->Release();
    return o.add("children", children + "]").str();
}

void record(const Object& o) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"LUMENO_UIA_LOG", path, DWORD(std::size(path)));
    if (n == 0 || n >= std::size(path)) return;
    if (FILE* f = _wfopen(path, L"ab")) {
        const std::string line = o.str() + "\n";
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" {

BOOL WINAPI UiaClientsAreListening() { return TRUE; }

// The window hands over its root provider with a reference, which the walk gives back.
LRESULT WINAPI UiaReturnRawElementProvider(HWND, WPARAM, LPARAM lParam,
                                           IRawElementProviderSimple* root) {
    Object o;
    o.text("call", "UiaReturnRawElementProvider").number("objectId", long(lParam));
    if (root && lParam == uia::kRootObjectId) {
        IRawElementProviderFragment* fragment = nullptr;
        root->QueryInterface(IID_IRawElementProviderFragment, reinterpret_cast<void**>(&fragment));
        if (fragment) {
            int count = 0;
            o.add("tree", walk(fragment, 0, count)).number("elements", count);
            fragment->Release();
        } else {
            o.add("tree", describeElement(root));
        }
    }
    record(o);
    if (root) root->Release();
    return 0;
}

// No host providers: the windows' own providers describe them whole.
HRESULT WINAPI UiaHostProviderFromHwnd(HWND, IRawElementProviderSimple** provider) {
    if (provider) *provider = nullptr;
    return E_NOTIMPL;
}

HRESULT WINAPI UiaRaiseAutomationEvent(IRawElementProviderSimple* provider, EVENTID id) {
    record(Object()
               .text("call", "UiaRaiseAutomationEvent")
               .add("element", describeElement(provider))
               .text("event", nameIn(uia::kEvents, id)));
    return S_OK;
}

HRESULT WINAPI UiaRaiseAutomationPropertyChangedEvent(IRawElementProviderSimple* provider,
                                                      PROPERTYID id, VARIANT oldValue,
                                                      VARIANT newValue) {
    record(Object()
               .text("call", "UiaRaiseAutomationPropertyChangedEvent")
               .add("element", describeElement(provider))
               .text("property", nameIn(uia::kProperties, id))
               .add("old", json(oldValue))
               .add("new", json(newValue)));
    return S_OK;
}

HRESULT WINAPI UiaRaiseNotificationEvent(IRawElementProviderSimple* provider, int kind,
                                         int processing, BSTR displayString, BSTR activityId) {
    record(Object()
               .text("call", "UiaRaiseNotificationEvent")
               .add("element", describeElement(provider))
               .text("kind", nameAt(uia::kNotificationKinds, kind))
               .text("processing", nameAt(uia::kNotificationProcessing, processing))
               .text("text", utf8(displayString))
               .text("activityId", utf8(activityId)));
    return S_OK;
}

}  // extern "C"
