// A keyboard on the X server through XTest, on a connection of its own: its keys reach the program
// as an operator's do. Kept apart from Qt's headers, which Xlib's macros break.
#pragma once

namespace bench {

class XTestKeyboard {
  public:
    // False, with a line on standard error, without an X server that has XTest.
    bool open();
    ~XTestKeyboard();
    // Gives the window the keyboard's focus.
    void focus(unsigned long window);
    // Escape pressed: returns once the server has taken the key, which is then on its way to the
    // window with the focus as a key from the keyboard would be.
    void press_escape();
    void release_escape();

  private:
    void* display_ = nullptr;
    unsigned char escape_ = 0;
};

} // namespace bench
