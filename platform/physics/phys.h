#pragma once
// The whole physics layer: include this from game code.
#include "platform/physics/actor.h"
#include "platform/physics/contact.h"
#include "platform/physics/joint.h"
#include "platform/physics/material.h"
#include "platform/physics/mesh.h"
#include "platform/physics/scene.h"
#include "platform/physics/sdk.h"
#include "platform/physics/shape.h"
#include "platform/physics/types.h"
