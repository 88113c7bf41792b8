/*
 * Reports the GL setup of the current context: vendor, renderer, version and framebuffer
 * attributes go through the caller's trace, the extension list straight to std::cout. The queries
 * need an open window with its context, so logGLInformation can only run after the video mode is
 * set.
 */
#include "client/game/gl_info.h"

#include <GL/glew.h>
#include <SDL.h>

#include <iostream>

#include "core/trace.h"

// "a b" becomes two lines, "a" and "b". A list that already ends in a blank gets no second line
// end, because that blank has just become one.
std::string extensionLines(const char* extensions)
{
    std::string s = extensions ? extensions : "";
    for (char& c : s)
        if (c == ' ')
            c = '\n';
    if (!s.empty() && s.back() != '\n')
        s.push_back('\n');
    return s;
}

namespace {
const char* glText(GLenum name)
{
    return reinterpret_cast<const char*>(glGetString(name));
}
}  // namespace

void logGLInformation(TraceScope& trace)
{
    trace << "printing GL information:" << std::endl;
    trace << glText(GL_VENDOR) << std::endl;
    trace << glText(GL_RENDERER) << std::endl;
    trace << glText(GL_VERSION) << std::endl;
    // Writing to std::cout bypasses the trace and its prefix, so the enabled state has to be
    // tested here.
    if (TraceScope::isEnabled()) {
        std::cout << extensionLines(glText(GL_EXTENSIONS));
        std::cout.flush();
    }

    static const struct {
        const char* label;
        SDL_GLattr attr;
    } attributes[] = {
        {"red bits: ", SDL_GL_RED_SIZE},
        {"green bits: ", SDL_GL_GREEN_SIZE},
        {"blue bits: ", SDL_GL_BLUE_SIZE},
        {"alpha bits: ", SDL_GL_ALPHA_SIZE},
        {"depth bits: ", SDL_GL_DEPTH_SIZE},
        {"double buffers: ", SDL_GL_DOUBLEBUFFER},
        {"stencil bits: ", SDL_GL_STENCIL_SIZE},
        {"framebuffer bits: ", SDL_GL_BUFFER_SIZE},
        {"multisample buffers: ", SDL_GL_MULTISAMPLEBUFFERS},
        {"multisamples: ", SDL_GL_MULTISAMPLESAMPLES},
        {"red accumulation bits: ", SDL_GL_ACCUM_RED_SIZE},
        {"green accumulation bits: ", SDL_GL_ACCUM_GREEN_SIZE},
        {"blue accumulation bits: ", SDL_GL_ACCUM_BLUE_SIZE},
        {"alpha accumulation bits: ", SDL_GL_ACCUM_ALPHA_SIZE},
    };
    for (const auto& a : attributes) {
        // A query that leaves the value unwritten is logged as 0.
        int value = 0;
        SDL_GL_GetAttribute(a.attr, &value);
        trace << a.label << value << std::endl;
    }
    trace << std::endl;
}
