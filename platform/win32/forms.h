// Toolkit windows (forms) as borderless layered-capable tool windows.
#pragma once

#include <functional>

#include "platform/win32/win32_desktop.h"

struct IPicture;

namespace vantrel::win32 {

// The position, size and state getters return stored members and do not ask Windows, so code that
// moves or resizes the HWND has to keep them in step.
class Win32Window final : public platform::Window {
public:
    Win32Window(Desktop& desktop, const platform::WindowDesign& design,
                std::function<void()> onClick);
    ~Win32Window() override;

    double left() const override { return left_; }
    double top() const override { return top_; }
    double width() const override { return width_; }
    double height() const override { return height_; }
    void setLeft(double twips) override;
    void setTop(double twips) override;
    void setWidth(double twips) override;
    void setHeight(double twips) override;

    bool visible() const override;
    void setVisible(bool visible) override;

    std::int16_t windowState() const override { return state_; }
    void setWindowState(std::int16_t state) override;

    platform::WindowHandle hWnd() const override {
        return reinterpret_cast<platform::WindowHandle>(hwnd_);
    }

    bool loadPicture(const std::string& relativeFile) override;
    void setImageSize(double widthTwips, double heightTwips) override;
    void setImageVisible(bool visible) override;

private:
    // Static because Windows calls a window procedure as a plain function without an object;
    // handle() needs the instance, which must first be found from hwnd.
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam);
    void applyGeometry();
    void paint(HDC dc);
    // A twip is 1/1440 inch: at 96 dpi 15 twips make a pixel, so 300 twips are 20 pixels.
    int toPixelsX(double twips) const;
    int toPixelsY(double twips) const;

    // Held by reference: the Desktop must outlive the window.
    Desktop& desktop_;
    platform::WindowDesign design_;
    // Calling an empty std::function throws, so test it first.
    std::function<void()> onClick_;
    HWND hwnd_ = nullptr;
    HBRUSH background_ = nullptr;
    HFONT labelFont_ = nullptr;
    double left_ = 0, top_ = 0, width_ = 0, height_ = 0;  // twips
    std::int16_t state_ = platform::kWindowStateNormal;
    // A raw COM pointer: its reference count changes only through explicit AddRef and Release
    // calls.
    IPicture* picture_ = nullptr;
    double imageWidth_ = 0, imageHeight_ = 0;
    bool imageVisible_ = true;
    bool buttonDown_ = false;       // a left press began on this window
    unsigned downGeneration_ = 0;   // Desktop::modalGeneration at that press
};

}  // namespace vantrel::win32
