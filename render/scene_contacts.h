#pragma once
// Lets the physics world's contact report reach scene nodes: actor ids are looked up
// in the current scene manager and the pair goes to the node's contact listener.
// Kept apart from the scene manager so that only programs with the physics world
// link the physics library for it.

// Once at start-up, before the first physics step.
void installSceneContactHooks();
