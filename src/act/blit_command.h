#pragma once
// The extra draws that act scripts queue on a layer or on a player: the queued command, the
// record prepared from it for drawing, and the steps the two queues share.
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/handle.h"
#include "layout2d/sprite.h"
#include "binding/sqrat_object.h"

class CActResource;
class CActResource2D;

struct BlitCommand {
  enum Kind : int32_t { kBitmap = 0, kLine = 1 };
  int32_t kind = kBitmap;
  int32_t blend = 1;
  float alpha = 1.0f;
  float dstX = 0, dstY = 0;  // a line's first point
  int32_t srcX = 0, srcY = 0;
  int32_t srcWidth = 0, srcHeight = 0;  // a line's second point, as float bits
  int32_t dstWidth = 0, dstHeight = 0;
  int32_t pixelShader = -1;  // a line's colour (A8R8G8B8)
  Handle texture;
  std::shared_ptr<CActResource> resource;
  int32_t order = 0;

  void SetSecondPoint(float x, float y) {
    srcWidth = std::bit_cast<int32_t>(x);
    srcHeight = std::bit_cast<int32_t>(y);
  }
  float SecondX() const { return std::bit_cast<float>(srcWidth); }
  float SecondY() const { return std::bit_cast<float>(srcHeight); }
};

// A command with the sprite that draws it (bitmaps: the source rectangle scaled onto the
// destination size, white with the command's alpha).
struct BlitRecord {
  BlitCommand command;
  CSpriteEx sprite;
};

// The bitmap resource behind a script instance: a CActResource2D or a render target; null for
// an instance of any other class or a value that is no instance.
CActResource2D* BlitResourceOf(const Sqrat::Object& instance);
// The act resource behind a script instance of any resource class (bitmap, render target,
// chip map); null for anything else.
CActResource* ActResourceOf(const Sqrat::Object& instance);

// A bitmap command from the resource's current texture; false (nothing made) without one.
bool MakeBitmapBlit(BlitCommand& command, const Sqrat::Object& resource, int32_t dstX, int32_t dstY, int32_t srcX,
                    int32_t srcY, int32_t order);
float ClampBlitAlpha(float alpha);

// The three bitmap queue methods of layers and players, on an owner with blendMode,
// blendAlpha and bltOrder; false (nothing made) when the resource is no bitmap resource.
template <class Owner>
bool MakeBitBlt(BlitCommand& c, const Owner& owner, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                const Sqrat::Object& resource, int32_t srcX, int32_t srcY, int32_t blend, float alpha) {
  if (!MakeBitmapBlit(c, resource, dstX, dstY, srcX, srcY, owner.bltOrder)) return false;
  c.srcWidth = c.dstWidth = width;
  c.srcHeight = c.dstHeight = height;
  c.blend = blend;
  c.alpha = ClampBlitAlpha(alpha);
  c.pixelShader = -1;
  return true;
}
// Always alpha blending, with the owner's alpha, through the pixel shader.
template <class Owner>
bool MakeBitBltPS(BlitCommand& c, const Owner& owner, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                  const Sqrat::Object& resource, int32_t srcX, int32_t srcY, int32_t pixelShader) {
  if (!MakeBitBlt(c, owner, dstX, dstY, width, height, resource, srcX, srcY, 1, owner.blendAlpha)) return false;
  c.pixelShader = pixelShader;
  return true;
}
// The owner's blend mode and alpha, source and destination sizes of their own.
template <class Owner>
bool MakeStretchBlt(BlitCommand& c, const Owner& owner, int32_t dstX, int32_t dstY, int32_t dstWidth,
                    int32_t dstHeight, const Sqrat::Object& resource, int32_t srcX, int32_t srcY, int32_t srcWidth,
                    int32_t srcHeight) {
  if (!MakeBitBlt(c, owner, dstX, dstY, dstWidth, dstHeight, resource, srcX, srcY, owner.blendMode, owner.blendAlpha))
    return false;
  c.srcWidth = srcWidth;
  c.srcHeight = srcHeight;
  return true;
}

// The queue swap of a frame: front := back, back emptied with room for 1024 commands.
void SwapBlitQueues(std::vector<BlitCommand>& back, std::vector<BlitCommand>& front);
// Copies every command into its record and sets up the sprites of the bitmap commands.
void PrepareBlitRecords(const std::vector<BlitCommand>& commands, std::vector<BlitRecord>& records);

// The draw runs of the records: a line is joined by the line records after it with the same
// blend, anything else is a run of its own. fn(first, count) is called for every run whose
// first record's order is negative (negativeOrder) or zero and more (otherwise).
template <class Records, class F>
void ForEachBlitRun(Records& records, bool negativeOrder, F&& fn) {
  for (size_t i = 0; i < records.size();) {
    size_t end = i + 1;
    const BlitCommand& first = records[i].command;
    if (first.kind == BlitCommand::kLine)
      while (end < records.size() && records[end].command.kind == BlitCommand::kLine &&
             records[end].command.blend == first.blend)
        ++end;
    if ((first.order < 0) == negativeOrder) fn(&records[i], end - i);
    i = end;
  }
}

inline constexpr size_t kBlitQueueReserve = 1024;

// Draws one run of prepared records at (x, y): the blend mode of its first record, then its
// lines (several as one line list). Bitmap sprites are drawn by the sprite layer.
void DrawBlitRun(BlitRecord* first, size_t count, float x, float y);
