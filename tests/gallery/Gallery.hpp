// The gallery: every screen of the application in each of its states, rendered offscreen
// in a light and a dark appearance, one PNG each. A window adds its screens with one
// `Registration` per screen and state, in a file of its own beside this one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

namespace vt::gallery {

// What a screen needs while it is pictured: the widget, and whatever it draws from.
class Stage {
public:
    virtual ~Stage() = default;
    virtual QWidget& widget() = 0;
    // Whether the picture is the window as the screen shows it, repainted piece by piece
    // since keys moved something in it, rather than a fresh rendering of the whole.
    virtual bool asShown() const { return false; }
};

struct Screen {
    std::string name;  // the pictures are "<name>-light.png" and "<name>-dark.png"
    int width;         // the picture's width in pixels (0: the window's own); its height follows the content
    // Builds the screen under the application palette already set for its appearance.
    std::function<std::unique_ptr<Stage>()> build;
};

std::vector<Screen>& screens();

// Gives `target` the focus as the keyboard does, so that its window draws the marks of
// keyboard focus: shows `window` and presses Tab in it until the focus reaches `target`.
// False when Tab never gets there.
bool tabTo(QWidget& window, const QWidget& target);

struct Registration {
    explicit Registration(Screen screen) { screens().push_back(std::move(screen)); }
};

}  // namespace vt::gallery
