// The UI Automation provider interfaces and identifiers the stand-in core reads beyond those in
// mingw-w64's uiautomationcore.h and uiautomationclient.h: the value, toggle and text patterns,
// the control type and event identifiers, and the notification's kind and processing. Declared
// in a namespace of their own, so that a later mingw-w64 that declares them too does not clash.
#pragma once

#include <windows.h>
// The COM, automation and UI Automation headers build on windows.h.
#include <ole2.h>
#include <oleauto.h>
#include <uiautomationclient.h>
#include <uiautomationcore.h>

namespace uia {

// The object identifier of a WM_GETOBJECT request for a window's UI Automation root.
inline constexpr LPARAM kRootObjectId = -25;

// {c7935180-6fb3-4201-b174-7df73adbf64a}
inline constexpr GUID kIidValueProvider = {
    0xc7935180, 0x6fb3, 0x4201, {0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a}};
// {56d00bd0-c4f4-433c-a836-1a52a57e0892}
inline constexpr GUID kIidToggleProvider = {
    0x56d00bd0, 0xc4f4, 0x433c, {0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e, 0x08, 0x92}};
// {3589c92c-63f3-4367-99bb-ada653b77cf2}
inline constexpr GUID kIidTextProvider = {
    0x3589c92c, 0x63f3, 0x4367, {0x99, 0xbb, 0xad, 0xa6, 0x53, 0xb7, 0x7c, 0xf2}};

struct IValueProvider : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* readOnly) = 0;
};

struct IToggleProvider : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ToggleState(int* state) = 0;
};

struct Point {
    double x;
    double y;
};

// Only the methods up to GetText are called; the rest are declared to keep the table's order.
struct ITextRangeProvider : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Clone(ITextRangeProvider** range) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare(ITextRangeProvider* range, BOOL* same) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int endpoint, ITextRangeProvider* target,
                                                       int targetEndpoint, int* order) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAttribute(TEXTATTRIBUTEID attribute, VARIANT value,
                                                    BOOL backward, ITextRangeProvider** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignoreCase,
                                               ITextRangeProvider** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(TEXTATTRIBUTEID attribute,
                                                        VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rectangles) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IRawElementProviderSimple** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* text) = 0;
};

struct ITextProvider : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** ranges) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** ranges) = 0;
    virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple* child,
                                                     ITextRangeProvider** range) = 0;
    virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(Point point, ITextRangeProvider** range) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(ITextRangeProvider** range) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(int* selection) = 0;
};

// The first control type identifier; the others follow in the order of kControlTypes.
inline constexpr int kFirstControlType = 50000;
inline constexpr const char* kControlTypes[] = {
    "Button",      "Calendar",    "CheckBox",  "ComboBox",     "Edit",     "Hyperlink",
    "Image",       "ListItem",    "List",      "Menu",         "MenuBar",  "MenuItem",
    "ProgressBar", "RadioButton", "ScrollBar", "Slider",       "Spinner",  "StatusBar",
    "Tab",         "TabItem",     "Text",      "ToolBar",      "ToolTip",  "Tree",
    "TreeItem",    "Custom",      "Group",     "Thumb",        "DataGrid", "DataItem",
    "Document",    "SplitButton", "Window",    "Pane",         "Header",   "HeaderItem",
    "Table",       "TitleBar",    "Separator", "SemanticZoom", "AppBar"};

struct Named {
    int id;
    const char* name;
};

// The events and property changes a Qt window raises.
inline constexpr Named kEvents[] = {
    {20005, "FocusChanged"}, {20012, "ElementSelected"}, {20014, "TextSelectionChanged"},
    {20015, "TextChanged"},  {20016, "WindowOpened"},    {20017, "WindowClosed"},
};
inline constexpr Named kProperties[] = {
    {UIA_NamePropertyId, "Name"},
    {UIA_ValueValuePropertyId, "Value"},
    {UIA_RangeValueValuePropertyId, "RangeValue"},
    {UIA_ToggleToggleStatePropertyId, "ToggleState"},
};
inline constexpr const char* kToggleStates[] = {"Off", "On", "Indeterminate"};
inline constexpr const char* kNotificationKinds[] = {"ItemAdded", "ItemRemoved", "ActionCompleted",
                                                     "ActionAborted", "Other"};
inline constexpr const char* kNotificationProcessing[] = {
    "ImportantAll", "ImportantMostRecent", "All", "MostRecent", "CurrentThenMostRecent"};

}  // namespace uia
