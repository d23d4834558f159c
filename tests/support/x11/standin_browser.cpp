// A stand-in for a browser window on a real X display: a top-level window with a title, a tool
// bar strip and a page area child window of the class a render widget has. It prints
// "WINDOW <id> PAGE <id>" (hexadecimal) once both are shown, then obeys one command per line
// on standard input and answers each with "OK" and the command's first word:
//   move X Y | title TEXT | minimise | restore | raise | focus | destroy-page | quit
// Without a window manager it plays the manager's part for minimise and restore.
//
// Arguments: title, then x y width height of the window, then x y width height of the page
// area inside it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long kNormalState = 1;
constexpr long kIconicState = 3;

void setTitle(Display* display, Window window, const std::string& title)
{
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XStoreName(display, window, title.c_str());
}

void setClass(Display* display, Window window, const char* name, const char* className)
{
    XClassHint hint;
    hint.res_name = const_cast<char*>(name);
    hint.res_class = const_cast<char*>(className);
    XSetClassHint(display, window, &hint);
}

void setWmState(Display* display, Window window, long state)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    long data[2] = {state, None};
    XChangeProperty(display, window, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data), 2);
}

unsigned long colour(Display* display, const char* name)
{
    XColor exact, screen;
    XAllocNamedColor(display, DefaultColormap(display, DefaultScreen(display)), name, &screen,
                     &exact);
    return screen.pixel;
}

void waitUntilViewable(Display* display, Window window)
{
    XWindowAttributes attributes;
    for (int i = 0; i < 1000; ++i) {
        XSync(display, False);
        if (XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable)
            return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 10) {
        std::fprintf(stderr, "usage: %s title x y w h page-x page-y page-w page-h\n", argv[0]);
        return 2;
    }
    int geometry[8];
    for (int i = 0; i < 8; ++i)
        geometry[i] = std::atoi(argv[2 + i]);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const Window browser = XCreateSimpleWindow(display, root, geometry[0], geometry[1], geometry[2],
                                               geometry[3], 0, 0, colour(display, "gray40"));
    setTitle(display, browser, argv[1]);
    setClass(display, browser, "standin-browser", "StandinBrowser");
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    XSetWMNormalHints(display, browser, &hints);
    const Window page = XCreateSimpleWindow(display, browser, geometry[4], geometry[5], geometry[6],
                                            geometry[7], 0, 0, colour(display, "gray80"));
    setClass(display, page, "render", "Chrome_RenderWidgetHostHWND");
    XMapWindow(display, page);
    XMapWindow(display, browser);
    setWmState(display, browser, kNormalState);
    waitUntilViewable(display, browser);
    XSetInputFocus(display, browser, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("WINDOW 0x%lx PAGE 0x%lx\n", browser, page);
    std::fflush(stdout);

    char line[1024];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string command(line);
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        int x = 0, y = 0;
        if (std::sscanf(command.c_str(), "move %d %d", &x, &y) == 2) {
            XMoveWindow(display, browser, x, y);
        } else if (command.rfind("title ", 0) == 0) {
            setTitle(display, browser, command.substr(6));
        } else if (command == "minimise") {
            setWmState(display, browser, kIconicState);
            XUnmapWindow(display, browser);
        } else if (command == "restore") {
            setWmState(display, browser, kNormalState);
            XMapWindow(display, browser);
            waitUntilViewable(display, browser);
        } else if (command == "raise") {
            XRaiseWindow(display, browser);
        } else if (command == "focus") {
            XSetInputFocus(display, browser, RevertToParent, CurrentTime);
        } else if (command == "destroy-page") {
            XDestroyWindow(display, page);
        } else if (command == "quit") {
            break;
        }
        XSync(display, False);
        std::printf("OK %s\n", command.substr(0, command.find(' ')).c_str());
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
