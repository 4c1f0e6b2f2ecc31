#pragma once
// What the player and the layer script face ask of a layer's layout: binding its script face
// next to the layer's, refreshing it before a frame is drawn, and the extent of a text layout.
#include <cstdint>

class CActLayer;
class CActLayerLayout;

// Publishes the layout to the script of the layer it is attached to; 0, or a negative result.
int32_t BindLayoutInstance(CActLayerLayout* layout, CActLayer* layer);
// Draws the layout at (x, y); 0, or a negative result.
int32_t DrawLayout(CActLayerLayout* layout, float x, float y);
// Brings the layout up to date for drawing; 0, or a negative result.
int32_t UpdateLayout(CActLayerLayout* layout);
// The width and height of the text of a string layout; false for any other layout.
bool StringLayoutExtent(CActLayerLayout* layout, float& width, float& height);
