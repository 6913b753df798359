#pragma once
// Buttons and text fields (UIButton, UITextField).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/view.h"

namespace platform {

inline constexpr int kControlEventTouchUpInside = 64;
inline constexpr int kControlStateNormal = 0;

class Button : public View {
 public:
  static constexpr int kTypeCustom = 0;
  explicit Button(int type = kTypeCustom);
  static std::shared_ptr<Button> buttonWithType(int type) { return std::make_shared<Button>(type); }
  int buttonType() const { return type_; }
  void setTitle(const std::string& title, int state = kControlStateNormal);
  const std::string& title() const { return title_; }
  void setTitleColor(Color color, int state = kControlStateNormal);
  Color titleColor() const { return titleColor_; }
  // Background image by resource name (looked up in the main bundle).
  void setBackgroundImage(const std::string& imageName, int state = kControlStateNormal);
  const std::string& backgroundImage() const { return image_; }
  void addTarget(std::function<void()> action, int controlEvents = kControlEventTouchUpInside);
  // Fires the actions registered for the events (a tap; backends and tests).
  void sendActionsForControlEvents(int controlEvents = kControlEventTouchUpInside);

 private:
  int type_;
  std::string title_, image_;
  Color titleColor_ = Color::black();
  std::vector<std::pair<int, std::function<void()>>> actions_;
};

class TextField;

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  // range: start and length in UTF-16 code units of the current text.
  virtual bool textFieldShouldChangeCharacters(TextField& /*field*/, std::size_t /*location*/, std::size_t /*length*/,
                                               const std::string& /*replacement*/) { return true; }
  virtual bool textFieldShouldReturn(TextField& /*field*/) { return true; }
};

class TextField : public View {
 public:
  explicit TextField(Rect frame = {});
  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  void setPlaceholder(const std::string& text) { placeholder_ = text; appearanceHook(); }
  const std::string& placeholder() const { return placeholder_; }
  void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
  bool isFirstResponder() const { return firstResponder_; }
  void becomeFirstResponder();
  bool resignFirstResponder();

  // User input (backends and tests): asks the delegate, applies the change when accepted.
  bool replaceCharacters(std::size_t location, std::size_t length, const std::string& replacement);
  void typeText(const std::string& text);  // one character at a time at the end
  void clearText();                        // the clear button
  void pressReturn();

 private:
  void appearanceHook();
  std::string text_, placeholder_;
  bool firstResponder_ = false;
  std::weak_ptr<TextFieldDelegate> delegate_;
};

}  // namespace platform
