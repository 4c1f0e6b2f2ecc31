/*
 * Carries queued script draws from command to screen. A command is made from a script instance,
 * the queues are swapped, the front queue is prepared into records with sprites, and each run of
 * records is then drawn. Lines share the command's fields with bitmaps, so kind decides how the
 * sizes and pixelShader are read.
 */
#include "act/blit_command.h"

#include <algorithm>

#include "act/act_resource.h"
#include "act/blend_mode.h"
#include "render/renderer.h"
#include "binding/sqrat_class.h"
#include "core/float_to_int.h"

namespace {
template <class R>
R* InstanceOfClass(const Sqrat::Object& instance) {
  if (instance.GetType() != OT_INSTANCE || !instance.GetVM()) return nullptr;
  HSQUIRRELVM vm = instance.GetVM();
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, instance.GetObject());
  SQUserPointer p = nullptr;
  // The type tag makes the lookup fail for an instance of an unrelated class, so the cast below is
  // made just for a matching one.
  const bool ok = SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &p, Sqrat::ClassType<R>::Tag()));
  sq_settop(vm, top);
  return ok ? static_cast<R*>(p) : nullptr;
}
}  // namespace

CActResource2D* BlitResourceOf(const Sqrat::Object& instance) {
  if (auto* bitmap = InstanceOfClass<CActResource2D>(instance)) return bitmap;
  return InstanceOfClass<CActRenderTarget>(instance);
}

CActResource* ActResourceOf(const Sqrat::Object& instance) {
  if (CActResource2D* bitmap = BlitResourceOf(instance)) return bitmap;
  return InstanceOfClass<CActResourceChip>(instance);
}

float ClampBlitAlpha(float alpha) { return std::clamp(alpha, 0.0f, 1.0f); }

// Source and destination sizes, blend and alpha are left for the caller to fill in. The shared
// pointer keeps the resource alive while the command is queued, even if the script drops it.
bool MakeBitmapBlit(BlitCommand& command, const Sqrat::Object& resource, int32_t dstX, int32_t dstY, int32_t srcX,
                    int32_t srcY, int32_t order) {
  CActResource2D* bitmap = BlitResourceOf(resource);
  if (!bitmap) return false;
  command.kind = BlitCommand::kBitmap;
  command.dstX = static_cast<float>(dstX);
  command.dstY = static_cast<float>(dstY);
  command.srcX = srcX;
  command.srcY = srcY;
  command.texture = bitmap->texture;
  command.resource = bitmap->self;
  command.order = order;
  return true;
}

void SwapBlitQueues(std::vector<BlitCommand>& back, std::vector<BlitCommand>& front) {
  // The old front vector becomes the back one, so its storage is reused; clearing it drops the old
  // commands' hold on their resources.
  front.swap(back);
  back.clear();
  back.reserve(kBlitQueueReserve);
}

void PrepareBlitRecords(const std::vector<BlitCommand>& commands, std::vector<BlitRecord>& records) {
  records.resize(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    const BlitCommand& c = commands[i];
    BlitRecord& r = records[i];
    r.command = c;
    // Records are reused between calls, so an old sprite is reset even where a line now stands.
    r.sprite = CSpriteEx{};
    if (c.kind != BlitCommand::kBitmap) continue;
    r.sprite.SetTextureRect(c.texture, c.srcX, c.srcY, c.srcWidth, c.srcHeight);
    r.sprite.ResetTransform();
    // A zero source size leaves that axis unscaled.
    const float sx = c.srcWidth != 0 ? float(c.dstWidth) / float(c.srcWidth) : 1.0f;
    const float sy = c.srcHeight != 0 ? float(c.dstHeight) / float(c.srcHeight) : 1.0f;
    r.sprite.ScaleAbout(sx, sy, 1.0f, 0, 0, 0);
    // Alpha goes into the top byte over white: 1.0 gives 0xFFFFFFFF. It must lie in 0 to 1, or the
    // value would not fit the byte.
    r.sprite.SetColor((uint32_t(TruncateToInt(c.alpha * 255.0f)) << 24) | 0x00FFFFFFu);
  }
}

// A count above 1 is meant for lines with the same blend, as ForEachBlitRun groups them; for a
// bitmap just the first record is drawn.
void DrawBlitRun(BlitRecord* first, size_t count, float x, float y) {
  CRenderer& renderer = CRenderer::Instance();
  if (!renderer.IsInitialized() || !first || count == 0) return;
  ApplyBlendMode(first->command.blend);
  const BlitCommand& c = first->command;
  if (c.kind != BlitCommand::kLine) {
    first->sprite.Draw(x + c.dstX, y + c.dstY);
    return;
  }
  if (count == 1) {
    renderer.DrawLine(static_cast<uint32_t>(c.pixelShader), x + c.dstX, y + c.dstY, x + c.SecondX(), y + c.SecondY());
    return;
  }
  std::vector<float> xs, ys;
  std::vector<uint32_t> colours;
  for (size_t i = 0; i < count; ++i) {
    const BlitCommand& line = first[i].command;
    // Each line adds two points and its colour twice, so 3 lines fill 6 entries per array while
    // DrawLines is given 3.
    xs.insert(xs.end(), {x + line.dstX, x + line.SecondX()});
    ys.insert(ys.end(), {y + line.dstY, y + line.SecondY()});
    colours.insert(colours.end(), 2, static_cast<uint32_t>(line.pixelShader));
  }
  renderer.DrawLines(colours.data(), xs.data(), ys.data(), static_cast<uint32_t>(count));
}
