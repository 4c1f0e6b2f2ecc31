/*
 * Files broadphase proxies in a row-major grid by the x and y of their bounds; z is kept in the
 * span but picks no cell. The span stored under a proxy's unique id records which cells list it,
 * and unfiling walks that same record, so the order for changed cells must be unfile, store, file.
 * Visited stamps ids with the current query's number, so that a proxy listed in several cells is
 * visited once.
 */
#include "world2d/proxy_grid_2d.h"
#include "core/float_to_int.h"

#include <algorithm>
#include <cmath>

namespace {
// A proxy covering more cells than this is kept in a list of its own, looked at by every query.
constexpr int kMostCells = 256;
}  // namespace

ProxyGrid2D::ProxyGrid2D(const btVector3& worldMin, const btVector3& worldMax, btScalar cellSize)
    : originX_(worldMin.x()), originY_(worldMin.y()), inverseCell_(1 / cellSize) {
  // A part cell counts as a whole one: a width of 1000 in cells of 64 gives 15.625, so 16 columns.
  // The minimum of one keeps the edge index in CellX from going negative.
  columns_ = std::max(1, TruncateToInt(std::ceil((worldMax.x() - worldMin.x()) * inverseCell_)));
  rows_ = std::max(1, TruncateToInt(std::ceil((worldMax.y() - worldMin.y()) * inverseCell_)));
  cells_.resize(size_t(columns_) * size_t(rows_));
}

int ProxyGrid2D::CellX(btScalar x) const {
  const btScalar at = (x - originX_) * inverseCell_;
  if (!(at >= 0)) return 0;  // also NaN
  // Compared before the cast, since converting a value beyond the range of int is undefined.
  return at >= btScalar(columns_ - 1) ? columns_ - 1 : int(at);
}

int ProxyGrid2D::CellY(btScalar y) const {
  const btScalar at = (y - originY_) * inverseCell_;
  if (!(at >= 0)) return 0;
  return at >= btScalar(rows_ - 1) ? rows_ - 1 : int(at);
}

ProxyGrid2D::Span ProxyGrid2D::SpanOf(const btVector3& lo, const btVector3& hi) const {
  Span span;
  span.lo = lo;
  span.hi = hi;
  span.x0 = CellX(lo.x());
  span.x1 = CellX(hi.x());
  span.y0 = CellY(lo.y());
  span.y1 = CellY(hi.y());
  span.filed = true;
  // 16 by 16 cells are 256 and still go into the grid; 17 by 16 are 272 and do not. Widening the
  // first factor keeps the product from overflowing.
  span.big = int64_t(span.x1 - span.x0 + 1) * (span.y1 - span.y0 + 1) > kMostCells;
  return span;
}

ProxyGrid2D::Span& ProxyGrid2D::SpanSlot(const btBroadphaseProxy* proxy) {
  const size_t id = size_t(std::max(0, proxy->getUid()));
  // Both arrays grow together, as Visited indexes seen_ unchecked; growth invalidates Span
  // references taken earlier.
  if (id >= spans_.size()) {
    spans_.resize(id + 1);
    seen_.resize(id + 1, 0);
  }
  return spans_[id];
}

bool ProxyGrid2D::Visited(const btBroadphaseProxy* proxy) {
  uint32_t& mark = seen_[size_t(std::max(0, proxy->getUid()))];
  if (mark == query_) return true;
  mark = query_;
  return false;
}

void ProxyGrid2D::File(btBroadphaseProxy* proxy, const Span& span) {
  if (span.big) {
    bigOnes_.push_back(proxy);
    return;
  }
  for (int y = span.y0; y <= span.y1; ++y)
    for (int x = span.x0; x <= span.x1; ++x) cells_[size_t(y) * size_t(columns_) + size_t(x)].push_back(proxy);
}

void ProxyGrid2D::Unfile(btBroadphaseProxy* proxy, const Span& span) {
  auto drop = [proxy](std::vector<btBroadphaseProxy*>& list) {
    auto it = std::find(list.begin(), list.end(), proxy);
    if (it == list.end()) return;
    *it = list.back();
    list.pop_back();
  };
  if (span.big) {
    drop(bigOnes_);
    return;
  }
  for (int y = span.y0; y <= span.y1; ++y)
    for (int x = span.x0; x <= span.x1; ++x) drop(cells_[size_t(y) * size_t(columns_) + size_t(x)]);
}

void ProxyGrid2D::Insert(btBroadphaseProxy* proxy, const btVector3& lo, const btVector3& hi) {
  Span& slot = SpanSlot(proxy);
  if (slot.filed) Unfile(proxy, slot);
  slot = SpanOf(lo, hi);
  File(proxy, slot);
}

void ProxyGrid2D::Move(btBroadphaseProxy* proxy, const btVector3& lo, const btVector3& hi) {
  Span& slot = SpanSlot(proxy);
  const Span span = SpanOf(lo, hi);
  if (slot.filed && span.x0 == slot.x0 && span.x1 == slot.x1 && span.y0 == slot.y0 && span.y1 == slot.y1 &&
      span.big == slot.big) {
    // Query tests the exact bounds, so they are stored even when the cells stay the same.
    slot.lo = lo;
    slot.hi = hi;
    return;
  }
  if (slot.filed) Unfile(proxy, slot);
  slot = span;
  File(proxy, slot);
}

void ProxyGrid2D::Remove(btBroadphaseProxy* proxy) {
  Span& slot = SpanSlot(proxy);
  if (!slot.filed) return;
  Unfile(proxy, slot);
  slot = Span();
}
