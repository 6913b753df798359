#include "platform/controls.h"

#include <vector>

namespace platform {

Button::Button(int type) : View({}, ViewKind::Button), type_(type) {}

void Button::setTitle(const std::string& title, int state) {
  if (state != kControlStateNormal) return;
  title_ = title;
  if (auto* p = peer()) p->appearanceChanged();
}

void Button::setTitleColor(Color color, int state) {
  if (state != kControlStateNormal) return;
  titleColor_ = color;
  if (auto* p = peer()) p->appearanceChanged();
}

void Button::setBackgroundImage(const std::string& imageName, int state) {
  if (state != kControlStateNormal) return;
  image_ = imageName;
  if (auto* p = peer()) p->appearanceChanged();
}

void Button::addTarget(std::function<void()> action, int controlEvents) {
  if (action) actions_.emplace_back(controlEvents, std::move(action));
}

void Button::sendActionsForControlEvents(int controlEvents) {
  auto actions = actions_;  // an action may add targets or drop the button
  for (auto& [events, action] : actions)
    if (events & controlEvents) action();
}

namespace {

// Length in bytes of the UTF-8 sequence at s[i]; a malformed byte counts alone.
std::size_t sequenceLength(const std::string& s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Byte offset of every UTF-16 boundary of s: offsets[u] is the byte where code
// unit u starts; a position inside a surrogate pair maps to npos.
std::vector<std::size_t> utf16Boundaries(const std::string& s) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequenceLength(s, i);
    offsets.push_back(i);
    if (n == 4) offsets.push_back(std::string::npos);  // low surrogate
    i += n;
  }
  offsets.push_back(s.size());
  return offsets;
}

}  // namespace

TextField::TextField(Rect frame) : View(frame, ViewKind::TextField) {}

void TextField::setText(const std::string& text) {
  text_ = text;
  appearanceHook();
}

void TextField::becomeFirstResponder() { firstResponder_ = true; }

bool TextField::resignFirstResponder() {
  firstResponder_ = false;
  return true;
}

bool TextField::replaceCharacters(std::size_t location, std::size_t length, const std::string& replacement) {
  auto offsets = utf16Boundaries(text_);
  std::size_t units = offsets.size() - 1;
  if (location > units || length > units - location) return false;
  std::size_t from = offsets[location], to = offsets[location + length];
  if (from == std::string::npos || to == std::string::npos) return false;  // splits a character
  if (auto d = delegate_.lock()) {
    if (!d->textFieldShouldChangeCharacters(*this, location, length, replacement)) return false;
    // The delegate may have changed the text itself; the range applies to the old one.
    offsets = utf16Boundaries(text_);
    if (location + length >= offsets.size()) return false;
    from = offsets[location];
    to = offsets[location + length];
    if (from == std::string::npos || to == std::string::npos) return false;
  }
  text_.replace(from, to - from, replacement);
  appearanceHook();
  return true;
}

void TextField::typeText(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = sequenceLength(text, i);
    std::size_t end = utf16Boundaries(text_).size() - 1;
    replaceCharacters(end, 0, text.substr(i, n));
    i += n;
  }
}

// The clear button removes the whole text as one edit the delegate sees.
void TextField::clearText() { replaceCharacters(0, utf16Boundaries(text_).size() - 1, ""); }

void TextField::pressReturn() {
  if (auto d = delegate_.lock()) d->textFieldShouldReturn(*this);
}

void TextField::appearanceHook() {
  if (auto* p = peer()) p->appearanceChanged();
}

}  // namespace platform
