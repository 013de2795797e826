// Closes a program's main window as a person does with the title bar's close button: the
// window manager's request (WM_DELETE_WINDOW), which the program may answer as it likes. A
// dialog of the program that is open holds the main window (the toolkit ignores its close
// request meanwhile), so the program's other windows are asked first, as a person would close
// the dialog before the window. A page's window.close() is not such a request, and the program
// refuses it.
//   close_window PID TITLE    exit code 0 when the window titled TITLE was asked, 1 when none
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool has_pid(Display* display, Window window, Atom pid_atom, unsigned long pid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success)
        return false;
    const bool same = data && type == XA_CARDINAL && format == 32 && count == 1 &&
                      *reinterpret_cast<unsigned long*>(data) == pid;
    if (data) XFree(data);
    return same;
}

// The window's title as the toolkit sets it for window managers (UTF-8).
bool has_title(Display* display, Window window, Atom name_atom, Atom utf8, const char* title) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name_atom, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) != Success)
        return false;
    const bool same = data && type == utf8 && format == 8 && count == std::strlen(title) &&
                      std::memcmp(data, title, count) == 0;
    if (data) XFree(data);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: close_window PID TITLE\n");
        return 2;
    }
    const unsigned long pid = std::strtoul(argv[1], nullptr, 10);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "close_window: no display\n");
        return 2;
    }
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> others;
    std::vector<Window> main_windows;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable || attributes.override_redirect ||
                !has_pid(display, children[i], pid_atom, pid))
                continue;
            (has_title(display, children[i], name_atom, utf8, argv[2]) ? main_windows : others)
                .push_back(children[i]);
        }
        if (children) XFree(children);
    }
    const auto ask_to_close = [&](Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    };
    // The program reads its requests in the order they were sent.
    for (Window window : others) ask_to_close(window);
    for (Window window : main_windows) ask_to_close(window);
    const int asked = static_cast<int>(main_windows.size());
    XCloseDisplay(display);  // flushes the requests
    return asked > 0 ? 0 : 1;
}
