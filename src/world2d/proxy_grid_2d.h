#pragma once
// The broadphase proxies of the 2D collision world filed in a grid of square cells by their
// bounds, so that the objects a sweep, ray or contact test may meet are found by the cells its
// bounds cover instead of by a walk of a tree. The broadphase keeps it up to date as proxies
// come, move and go; a move within the same cells costs nothing.
#include <btBulletCollisionCommon.h>

#include <cstdint>
#include <vector>

class ProxyGrid2D {
 public:
  // Cells of `cellSize` over the bounds [worldMin, worldMax] in x and y; bounds beyond them
  // go to the edge cells.
  ProxyGrid2D(const btVector3& worldMin, const btVector3& worldMax, btScalar cellSize);

  // The proxy's bounds as given to the broadphase (which does not keep a new proxy's own).
  void Insert(btBroadphaseProxy* proxy, const btVector3& lo, const btVector3& hi);
  void Move(btBroadphaseProxy* proxy, const btVector3& lo, const btVector3& hi);
  void Remove(btBroadphaseProxy* proxy);

  // The bounds of a proxy in the grid.
  void Bounds(const btBroadphaseProxy* proxy, btVector3& lo, btVector3& hi) const {
    const Span& span = spans_[size_t(proxy->getUid())];
    lo = span.lo;
    hi = span.hi;
  }
  // Calls visit(proxy) once for every proxy whose bounds meet [lo, hi], until it returns false.
  template <class Visit>
  void Query(const btVector3& lo, const btVector3& hi, Visit&& visit);

 private:
  struct Span {
    btVector3 lo{0, 0, 0}, hi{0, 0, 0};
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool filed = false;
    bool big = false;  // too many cells: kept in bigOnes_ instead
  };
  int CellX(btScalar x) const;
  int CellY(btScalar y) const;
  Span SpanOf(const btVector3& lo, const btVector3& hi) const;
  void File(btBroadphaseProxy* proxy, const Span& span);
  void Unfile(btBroadphaseProxy* proxy, const Span& span);
  Span& SpanSlot(const btBroadphaseProxy* proxy);
  bool Visited(const btBroadphaseProxy* proxy);

  btScalar originX_, originY_, inverseCell_;
  int columns_, rows_;
  std::vector<std::vector<btBroadphaseProxy*>> cells_;
  std::vector<btBroadphaseProxy*> bigOnes_;
  std::vector<Span> spans_;     // by the proxy's unique id
  std::vector<uint32_t> seen_;  // by unique id: the query that last visited it
  uint32_t query_ = 0;
};

template <class Visit>
void ProxyGrid2D::Query(const btVector3& lo, const btVector3& hi, Visit&& visit) {
  if (++query_ == 0) {
    seen_.assign(seen_.size(), 0);
    query_ = 1;
  }
  auto meets = [&](const btBroadphaseProxy* p) {
    const Span& s = spans_[size_t(p->getUid())];
    return s.lo.x() <= hi.x() && s.hi.x() >= lo.x() && s.lo.y() <= hi.y() && s.hi.y() >= lo.y() &&
           s.lo.z() <= hi.z() && s.hi.z() >= lo.z();
  };
  for (btBroadphaseProxy* p : bigOnes_)
    if (meets(p) && !Visited(p) && !visit(p)) return;
  const int x0 = CellX(lo.x()), x1 = CellX(hi.x()), y0 = CellY(lo.y()), y1 = CellY(hi.y());
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      for (btBroadphaseProxy* p : cells_[size_t(y) * size_t(columns_) + size_t(x)])
        if (meets(p) && !Visited(p) && !visit(p)) return;
}
