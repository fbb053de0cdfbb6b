// The test display's rule for X errors: a BadWindow is another program's only when none of the
// given connections made the window; any other error is this program's.
#include <gtest/gtest.h>

#include <vector>

#include "X11Desktop.h" // after GoogleTest: Xlib's macros would break its headers

namespace
{
std::vector<XErrorEvent> caughtErrors;

int catchError (Display*, XErrorEvent* error)
{
    caughtErrors.push_back (*error);
    return 0;
}
} // namespace

TEST (X11Desktop, ABadWindowIsAnotherProgramsOnlyWhenNoneOfTheConnectionsMadeTheWindow)
{
    Display* owner = XOpenDisplay (nullptr);
    if (owner == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    Display* asking = XOpenDisplay (nullptr);
    ASSERT_NE (asking, nullptr);

    const Window closed = XCreateSimpleWindow (owner, DefaultRootWindow (owner), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow (owner, closed);
    XSync (owner, False);

    caughtErrors.clear();
    const auto previousHandler = XSetErrorHandler (catchError);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree (asking, closed, &root, &parent, &children, &count);
    XSync (asking, False);
    XSetErrorHandler (previousHandler);

    ASSERT_EQ (caughtErrors.size(), 1u);
    const auto error = caughtErrors.front();
    EXPECT_EQ (error.error_code, BadWindow);
    EXPECT_TRUE (isAboutAnotherProgramsWindow (error, { asking }));
    EXPECT_FALSE (isAboutAnotherProgramsWindow (error, { owner }));
    EXPECT_FALSE (isAboutAnotherProgramsWindow (error, { asking, owner }));

    auto notAboutAWindow = error;
    notAboutAWindow.error_code = BadAtom;
    EXPECT_FALSE (isAboutAnotherProgramsWindow (notAboutAWindow, { asking }));

    XCloseDisplay (asking);
    XCloseDisplay (owner);
}
