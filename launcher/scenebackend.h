#pragma once
// Which renderer draws a program's Qt Quick scene. Where OpenGL is itself drawn in software (Mesa's
// llvmpipe, as on a machine without a graphics card or under a virtual X server), Qt Quick's
// software renderer is the cheaper one: it repaints only the items that changed, where the
// OpenGL renderer draws the whole window again for each change, every pixel on the CPU.

// Chooses the software renderer when OpenGL here is software, unless QT_QUICK_BACKEND names a
// renderer. Needs the application object and no window yet.
void useSoftwareSceneWhereOpenGlIsSoftware();
