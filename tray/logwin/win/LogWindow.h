// TLogWindow: the message window ("Exibir mensagens"). While it is shown, a ReadLog
// thread streams the service's log lines into its list: lines are filtered by level,
// held aside while paused, the newest 200 kept, and a double click shows one in a box.
// Everything here runs on the user-interface thread.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "core/text/RcString.h"
#include "tray/logwin/LogLines.h"
#include "tray/logwin/win/ReadLog.h"
#include "ui/widgets/win/Form.h"
#include "ui/widgets/win/OwnerDrawListBox.h"

extern const char* const kLogWindowClass;     // "TLogWindow"
extern const char* const kLogWindowCaption;   // "Menagens da VPN" (spelled so)
extern const char* const kStreamEndedText;    // the line shown when the stream ends

class TLogWindow : public ui::Form {
public:
    enum {
        ListBox = 100, PlayBut, PauseBut, FilterBut,
        FilterPanel, GroupBox1, FilterLabel, InfoCheck, WarningCheck, ErrorCheck, Button1,
    };

    explicit TLogWindow(LogReaderEnvironment environment = LogReaderEnvironment());
    ~TLogWindow() override;

    // Creates the window (hidden), owned by the main window.
    bool create(HWND mainWindow);

    // Handlers, named as the form binds them.
    void FormShow();
    void FormHide();
    void FormClose();
    void ListBoxDrawItem(const DRAWITEMSTRUCT& item, const RcString& text, uintptr_t level);
    void ListBoxDblClick();
    void PauseButClick();
    void PlayButClick();
    void FilterButClick();

    // A line of the stream, handed over by the reader.
    void lineReceived(const RcString& line);
    // The stream ended from the service's side (stopped or restarted): the list gets a
    // line of the window's own, in the error colour, since no more lines will come.
    void streamEnded();

    ui::OwnerDrawListBox& listBox() { return list_; }
    const LogFilters& filters() const { return filters_; }
    bool paused() const { return paused_; }
    size_t heldCount() const { return held_.size(); }
    // Readers whose thread still runs (the current one and any let go that has not ended).
    int runningReaders() const;
    // The current reader's link (null while hidden).
    std::shared_ptr<ReadLogLink> currentLink() const { return current_ ? current_->link() : nullptr; }

    // Colour of a line's text by level (COLORREF), white for a selected line.
    static COLORREF levelColour(uintptr_t level, bool selected);

protected:
    void onCommand(int id, int code) override;
    void onDrawItem(DRAWITEMSTRUCT* item) override;
    void onShow() override { FormShow(); }
    bool onCloseQuery() override;
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // A line the filters let through goes to the list (the pause aside).
    void showLine(const RcString& line);
    void addShown(const RcString& text, LogLevel level);
    void letGoOfReader();
    void reapEndedReaders();
    void layout();
    void showFilterPanel(bool on);

    LogReaderEnvironment environment_;
    HWND mainWindow_ = nullptr;
    ui::OwnerDrawListBox list_;
    LogFilters filters_;
    bool paused_ = false;
    HeldLines held_;
    // Every reader not yet ended; the current one (if any) is the last.
    std::vector<std::unique_ptr<ReadLog>> readers_;
    ReadLog* current_ = nullptr;
};
