// The sensor monitor's own controls and pictures: a touch button drawn like the shell's text
// buttons, and the program's icon strips (drawn at first use, as the shell draws its own).
//   row icons, 16 px: 0 error, 1 no value yet, 2 warning, 3 valid, 4 unused mark
//   status icons, 16 px: 0 idle, 1 measuring, 2 error
//   node icons, 16 px: 0 sensor, 1 unused mark (when "\Windows\NodeIcons.bmp" cannot be loaded)
//   program icon, 32 px
#pragma once

#include <QMouseEvent>

#include <functional>
#include <vector>

#include "gui/shell/ShellWnd.h"
#include "gui/shell/StaticControls.h"

namespace probeview {

// A button: its caption centred on the shell's button picture; a tap runs onClick while enabled.
class CProbeButton : public CStaticText {
public:
    explicit CProbeButton(QWidget* parent = nullptr);
    void SetCaption(const CString& caption) { SetText(caption); }
    CString GetCaption() const { return GetText(); }
    // Runs onClick as a tap would (only while enabled).
    void Click();
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;
};

// Places a static control (text, icon or button) as the dialog template's control id, under the
// template's name, so that the shown texts name it.
void PlaceNamed(CShellDialog& dialog, UINT id, CStaticBase& control);

enum class Strip { RowIcons, StatusIcons, NodeIcons, ProgramIcon };

// The icons of a strip (owned by the caller: DestroyIcon each).
std::vector<HICON> MakeIcons(Strip strip);
// Icons of 16 x 16 cut from a loaded picture, white as the mask colour; none when it is too small.
std::vector<HICON> IconsFromPicture(const QImage& picture);
void DestroyIcons(std::vector<HICON>& icons);

}  // namespace probeview
