// TSetupForm: the first-run setup's progress window. Three step labels, each after a ">";
// the step in progress is bold, a finished step is normal again with its "OK" shown.
#pragma once

#include <windows.h>

#include "ui/widgets/win/Form.h"

extern const char* const kSetupFormClass;   // "TSetupForm"

class TSetupForm : public ui::Form {
public:
    enum {
        Label1 = 100, Arrow2, Step2Label, Step2Ok, Arrow3, Step3Label, Step3Ok, Arrow4, Step4Label,
    };

    TSetupForm();
    ~TSetupForm() override;

    // Creates the form (hidden): no border icons, a fixed border.
    bool create(HWND owner = nullptr);

    // The step of that label is in progress: bold, and the form repainted at once.
    void stepStarted(int label);
    // The step of that label is done: normal again, and its "OK" (when it has one) shown.
    void stepDone(int label, int okLabel);
    bool isBold(int label) const;

private:
    void setBold(int label, bool bold);

    HFONT boldFont_ = nullptr;
};
