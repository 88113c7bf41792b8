#pragma once
// The image shown while the game loads, drawn once at its pixel size in the centre
// of the window.

struct LoadingImage {
    unsigned texture = 0;  // GL texture name
    int width = 0;         // pixels
    int height = 0;
};

// The "loadingScreen" texture. False (with a trace) when its image is missing.
bool acquireLoadingScreen(LoadingImage& out);

// Corners (right, top), (left, top), (left, bottom), (right, bottom) of the image on a
// view from -1 to 1 on both axes, for a window of the given size.
struct LoadingQuad {
    float right, top;
};
LoadingQuad loadingQuad(const LoadingImage& image, int windowWidth, int windowHeight);

// Draws the image (when there is one) and shows it.
void showLoadingScreen();
