/*
 * Defines the render object base's virtual destructor, which has nothing of its own to release.
 */
#include "world3d/render_object_manager.h"

CRenderObjectBase::~CRenderObjectBase() = default;
