// The host application's stand-in for the end-to-end tests: a full-screen
// window (not topmost unless asked) that paints coloured panels on command and records
// every left button event it receives, with screen coordinates and a wall
// clock time stamp. It doubles as the tests' probe of the desktop: it lists
// Vantrel's windows with their style and layered alpha, reads message boxes
// and the cursor.
//
// Commands come one per line over a loopback TCP connection; the port is
// written to the file named first on the command line. Each reply ends with
// a line holding a single ".". Then, as operator panels do:
//   topmost          the window is made topmost, as a kiosk's
//   keep-topmost MS  and raises itself to the top of the topmost band every
//                    MS milliseconds, as a kiosk that fights for the top
//
//   paint NAME X Y W H RRGGBB   panel at a screen rectangle (replaces NAME)
//   unpaint NAME | clearpanels
//   clicks                       "down|up X Y UNIXTIME" lines
//   clearclicks
//   cursor                       "X Y"
//   pixel X Y                    "RRGGBB" as GetPixel reads the screen
//   windows                      Vantrel's windows, from the top of the z-order down
//   foreground                   "host", "none" or "other HWND CLASS TITLE": the
//                                window that has the keyboard focus
//   boxes                        open message boxes titled "Vantrel"
//   dismiss HWND                 presses OK on that box
//   quit
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr UINT kMsgSocket = WM_APP + 10;

struct Panel {
    RECT rect;
    COLORREF colour;
};

struct ButtonEvent {
    bool down;
    int x, y;
    double time;
};

HWND g_window = nullptr;
SOCKET g_listener = INVALID_SOCKET;
SOCKET g_client = INVALID_SOCKET;
std::string g_pending;
std::map<std::string, Panel> g_panels;
std::vector<ButtonEvent> g_events;

double Now() {
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return (static_cast<double>(t.QuadPart) - 116444736000000000.0) / 1e7;
}

std::string Hex(COLORREF c) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

void Record(bool down, LPARAM lParam) {
    POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ::ClientToScreen(g_window, &p);
    g_events.push_back({down, p.x, p.y, Now()});
}

std::string WindowClass(HWND hwnd) {
    char name[64] = {};
    ::GetClassNameA(hwnd, name, sizeof name);
    return name;
}

BOOL CALLBACK ListVantrelWindow(HWND hwnd, LPARAM out) {
    if (WindowClass(hwnd) != "VantrelForm") return TRUE;
    auto& text = *reinterpret_cast<std::ostringstream*>(out);
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    LONG ex = ::GetWindowLongA(hwnd, GWL_EXSTYLE);
    BYTE alpha = 0;
    COLORREF key = 0;
    DWORD flags = 0;
    bool layered = (ex & WS_EX_LAYERED) && ::GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags);
    char title[128] = {};
    ::GetWindowTextA(hwnd, title, sizeof title);
    text << "window " << reinterpret_cast<std::uintptr_t>(hwnd) << " visible "
         << (::IsWindowVisible(hwnd) ? 1 : 0) << " rect " << r.left << ' ' << r.top << ' '
         << (r.right - r.left) << ' ' << (r.bottom - r.top) << " exstyle " << ex << " topmost "
         << ((ex & WS_EX_TOPMOST) ? 1 : 0) << " toolwindow " << ((ex & WS_EX_TOOLWINDOW) ? 1 : 0)
         << " layered " << (layered ? 1 : 0) << " alpha " << (layered ? int(alpha) : -1)
         << " lwaflags " << (layered ? long(flags) : -1) << " owned "
         << (::GetWindow(hwnd, GW_OWNER) ? 1 : 0) << " title " << title << "\n";
    return TRUE;
}

BOOL CALLBACK CollectBoxText(HWND child, LPARAM out) {
    if (WindowClass(child) == "Static") {
        char text[512] = {};
        ::SendMessageTimeoutA(child, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                              SMTO_ABORTIFHUNG, 1000, nullptr);
        if (text[0]) *reinterpret_cast<std::string*>(out) += text;
    }
    return TRUE;
}

BOOL CALLBACK ListBox(HWND hwnd, LPARAM out) {
    char title[64] = {};
    ::GetWindowTextA(hwnd, title, sizeof title);
    if (std::string(title) != "Vantrel" || WindowClass(hwnd) != "#32770" || !::IsWindowVisible(hwnd)) {
        return TRUE;
    }
    std::string text;
    ::EnumChildWindows(hwnd, CollectBoxText, reinterpret_cast<LPARAM>(&text));
    // One reply line per box: line ends travel as "\n", a backslash as "\\".
    std::string escaped;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') escaped += "\\n";
        else if (c == '\\') escaped += "\\\\";
        else escaped += c;
    }
    *reinterpret_cast<std::ostringstream*>(out)
        << "box " << reinterpret_cast<std::uintptr_t>(hwnd) << ' ' << escaped << "\n";
    return TRUE;
}

std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::ostringstream out;
    if (command == "paint") {
        std::string name, colour;
        int x, y, w, h;
        in >> name >> x >> y >> w >> h >> colour;
        if (!in || colour.size() != 6) return "error bad paint\n";
        unsigned long rgb = std::strtoul(colour.c_str(), nullptr, 16);
        g_panels[name] = {{x, y, x + w, y + h},
                          RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF)};
        ::InvalidateRect(g_window, nullptr, FALSE);
        ::UpdateWindow(g_window);
        ::GdiFlush();
    } else if (command == "unpaint") {
        std::string name;
        in >> name;
        g_panels.erase(name);
        ::InvalidateRect(g_window, nullptr, FALSE);
        ::UpdateWindow(g_window);
    } else if (command == "clearpanels") {
        g_panels.clear();
        ::InvalidateRect(g_window, nullptr, FALSE);
        ::UpdateWindow(g_window);
    } else if (command == "clicks") {
        char text[96];
        for (const ButtonEvent& e : g_events) {
            std::snprintf(text, sizeof text, "%s %d %d %.6f\n", e.down ? "down" : "up", e.x, e.y,
                          e.time);
            out << text;
        }
    } else if (command == "clearclicks") {
        g_events.clear();
    } else if (command == "cursor") {
        POINT p{};
        ::GetCursorPos(&p);
        out << p.x << ' ' << p.y << "\n";
    } else if (command == "pixel") {
        int x, y;
        in >> x >> y;
        HDC dc = ::GetWindowDC(nullptr);
        COLORREF c = ::GetPixel(dc, x, y);
        ::ReleaseDC(nullptr, dc);
        out << (c == CLR_INVALID ? std::string("invalid") : Hex(c)) << "\n";
    } else if (command == "windows") {
        ::EnumWindows(ListVantrelWindow, reinterpret_cast<LPARAM>(&out));
    } else if (command == "foreground") {
        HWND fg = ::GetForegroundWindow();
        if (fg == g_window) {
            out << "host\n";
        } else if (!fg) {
            out << "none\n";
        } else {
            char title[128] = {};
            ::GetWindowTextA(fg, title, sizeof title);
            out << "other " << reinterpret_cast<std::uintptr_t>(fg) << ' ' << WindowClass(fg) << ' '
                << title << "\n";
        }
    } else if (command == "boxes") {
        ::EnumWindows(ListBox, reinterpret_cast<LPARAM>(&out));
    } else if (command == "dismiss") {
        std::uintptr_t h = 0;
        in >> h;
        ::PostMessageA(reinterpret_cast<HWND>(h), WM_COMMAND, IDOK, 0);
    } else if (command == "quit") {
        ::PostQuitMessage(0);
    } else {
        return "error unknown command " + command + "\n.\n";
    }
    return out.str() + ".\n";
}

void SendAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        int n = ::send(g_client, text.data() + done, static_cast<int>(text.size() - done), 0);
        if (n <= 0) {
            if (::WSAGetLastError() == WSAEWOULDBLOCK) {
                ::Sleep(1);
                continue;
            }
            return;
        }
        done += n;
    }
}

void OnSocket(WPARAM wParam, LPARAM lParam) {
    switch (WSAGETSELECTEVENT(lParam)) {
        case FD_ACCEPT: {
            SOCKET s = ::accept(g_listener, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            if (g_client != INVALID_SOCKET) ::closesocket(g_client);
            g_client = s;
            g_pending.clear();
            ::WSAAsyncSelect(g_client, g_window, kMsgSocket, FD_READ | FD_CLOSE);
            break;
        }
        case FD_READ: {
            if (static_cast<SOCKET>(wParam) != g_client) return;
            char buffer[4096];
            int n = ::recv(g_client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            g_pending.append(buffer, n);
            std::size_t end;
            while ((end = g_pending.find('\n')) != std::string::npos) {
                std::string line = g_pending.substr(0, end);
                g_pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                SendAll(Run(line));
            }
            break;
        }
        case FD_CLOSE:
            if (static_cast<SOCKET>(wParam) == g_client) {
                ::closesocket(g_client);
                g_client = INVALID_SOCKET;
            }
            break;
    }
}

constexpr UINT_PTR kKeepTopmostTimer = 1;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_TIMER:
            if (wParam == kKeepTopmostTimer)
                ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            return 0;
        case WM_LBUTTONDOWN: Record(true, lParam); return 0;
        case WM_LBUTTONUP: Record(false, lParam); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(hwnd, &ps);
            RECT client;
            ::GetClientRect(hwnd, &client);
            HBRUSH back = ::CreateSolidBrush(RGB(0x30, 0x40, 0x50));
            ::FillRect(dc, &client, back);
            ::DeleteObject(back);
            for (const auto& [name, panel] : g_panels) {
                HBRUSH brush = ::CreateSolidBrush(panel.colour);
                ::FillRect(dc, &panel.rect, brush);
                ::DeleteObject(brush);
            }
            ::EndPaint(hwnd, &ps);
            return 0;
        }
        case kMsgSocket: OnSocket(wParam, lParam); return 0;
        case WM_DESTROY: ::PostQuitMessage(0); return 0;
        default: return ::DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    std::istringstream arguments(commandLine ? commandLine : "");
    std::string portFile = "host-port.txt", option;
    arguments >> portFile;
    bool topmost = false;
    int keepTopmostMs = 0;
    while (arguments >> option) {
        if (option == "topmost") topmost = true;
        if (option == "keep-topmost") {
            arguments >> keepTopmostMs;
            topmost = true;
        }
    }

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = "HostStandIn";
    ::RegisterClassExA(&wc);
    g_window = ::CreateWindowExA(topmost ? WS_EX_TOPMOST : 0, "HostStandIn", "Host stand-in", WS_POPUP, 0, 0,
                                 ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                 nullptr, nullptr, instance, nullptr);
    ::ShowWindow(g_window, SW_SHOW);
    ::UpdateWindow(g_window);
    if (keepTopmostMs > 0) ::SetTimer(g_window, kKeepTopmostTimer, keepTopmostMs, nullptr);

    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    g_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(g_listener, 1) != 0) {
        return 2;
    }
    int length = sizeof address;
    ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::WSAAsyncSelect(g_listener, g_window, kMsgSocket, FD_ACCEPT);

    // Written under another name and moved, so the reader never sees half.
    std::string temp = portFile + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return 3;
    std::fprintf(f, "%d\n", ntohs(address.sin_port));
    std::fclose(f);
    ::MoveFileExA(temp.c_str(), portFile.c_str(), MOVEFILE_REPLACE_EXISTING);

    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return 0;
}
