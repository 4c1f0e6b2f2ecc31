/*
 * Implements the script objects: how they store their contents, how they are freed, and how
 * unreachable cycles are found. Reference counting does the normal freeing through each type's
 * Release, with ReleaseRefCounted limiting how deep such calls nest. CollectGarbage handles
 * cycles: it marks from the roots through each type's Mark, then calls Finalize on the unmarked
 * objects so that their counts can fall to zero. Strings are interned in the shared state, so
 * equal text is one object and can be compared by pointer. Classes map names to tagged indices
 * into their field and method lists, and instances copy the field defaults when created.
 */
#include "squirrel/sqobject.h"

#include <algorithm>
#include <new>

#include "squirrel/sqvm.h"

// ---------------------------------------------------------------------------------------------
// Reference counting

// Fills a new object that nothing refers to yet; if that runs out of memory, the object is
// freed before the error goes on.
template <class T, class Fill>
static T* Filled(T* o, Fill&& fill) {
  try {
    fill(o);
  } catch (...) {
    delete o;
    throw;
  }
  return o;
}

// Releasing a long chain (a linked list of tables, say) would otherwise recurse once per link:
// past a depth, releases wait in a list that the outermost release works through. The common
// case only counts the depth (plain thread-local values, no list touched).
namespace {
// How many releases are nested on this thread right now; zero again means that the outermost one
// has finished.
thread_local int t_releaseDepth = 0;
thread_local bool t_releasesDeferred = false;

std::vector<SQRefCounted*>& DeferredReleases() {
  thread_local std::vector<SQRefCounted*> pending;
  return pending;
}

// False when there is no memory to queue it: the caller releases it in place, a level deeper.
[[gnu::noinline]] bool DeferRelease(SQRefCounted* p) {
  try {
    DeferredReleases().push_back(p);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Set only after the push succeeded, so a raised flag means that the list has work.
  t_releasesDeferred = true;
  return true;
}

[[gnu::noinline]] void RunDeferredReleases() {
  std::vector<SQRefCounted*>& pending = DeferredReleases();
  // Keeping the depth above zero stops releases made inside this loop from starting a second
  // drain. Whatever they queue lands in the same list and is taken by this loop.
  t_releaseDepth++;
  while (!pending.empty()) {
    // Taken off the list before the release, which may push further entries and move the vector's
    // storage.
    SQRefCounted* q = pending.back();
    pending.pop_back();
    q->Release();
  }
  t_releaseDepth--;
  t_releasesDeferred = false;
}
}  // namespace

// In a chain of 1000 tables the first 257 releases nest in place, at depths 0 to 256, and the next
// one is queued. The calls then unwind, and at depth zero the queue is drained, each queued object
// again starting a run of limited depth.
void ReleaseRefCounted(SQRefCounted* p) {
  if (t_releaseDepth > 256 && DeferRelease(p)) return;
  t_releaseDepth++;
  p->Release();
  t_releaseDepth--;
  if (t_releaseDepth == 0 && t_releasesDeferred) RunDeferredReleases();
}

// One weak reference object serves all requests for the same target. Its fields are written
// directly, so the target's count does not rise and the weak reference does not keep it alive.
SQWeakRef* SQRefCounted::GetWeakRef(SQObjectType t) {
  if (!_weakref) {
    _weakref = new SQWeakRef();
    _weakref->_obj._type = t;
    _weakref->_obj._unVal.pRefCounted = this;
  }
  return _weakref;
}

void SQWeakRef::Release() {
  // The target must forget this object, or its next GetWeakRef would hand out freed memory.
  if (IsRefCounted(_obj._type)) _obj._unVal.pRefCounted->_weakref = nullptr;
  delete this;
}


void MarkObject(const SQObject& o, std::vector<SQCollectable*>& stack) {
  switch (o._type) {
    case OT_TABLE: case OT_ARRAY: case OT_USERDATA: case OT_CLOSURE: case OT_NATIVECLOSURE:
    case OT_GENERATOR: case OT_THREAD: case OT_CLASS: case OT_INSTANCE: {
      auto* c = reinterpret_cast<SQCollectable*>(o._unVal.pRefCounted);
      // The mark is set before pushing, so an object enters the stack once and cycles come to an
      // end. The explicit stack replaces recursion, so deep structures do not deepen the native
      // call stack.
      if (!c->_marked) {
        c->_marked = true;
        stack.push_back(c);
      }
      break;
    }
    case OT_FUNCPROTO: {
      // Prototypes are not collectable themselves but hold nested prototypes only (no cycles).
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// Strings

SQHash HashString(const SQChar* s, size_t len) {
  SQHash h = static_cast<SQHash>(len);
  // The step is 1 up to 63 bytes. At 100 bytes it is 3, and since the pointer still advances by
  // one, the loop reads the first 33 bytes.
  size_t step = (len >> 5) | 1;
  for (size_t l = len; l >= step; l -= step) {
    // The casts sign-extend the byte to 16 bits, so 0xE9 adds 0xFFE9, whether or not plain char is
    // signed on the platform.
    SQHash c = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(*s++)));
    h = h ^ ((h << 5) + (h >> 2) + c);
  }
  return h;
}

// A negative length means that s ends with a zero byte. The result may be a string that already
// existed, and no reference is added for the caller here.
SQString* SQString::Create(SQSharedState* ss, const SQChar* s, SQInteger len) {
  if (len < 0) len = static_cast<SQInteger>(std::strlen(s));
  return ss->FindOrAddString(s, len);
}

void SQString::Release() {
  // Unlinking comes first because it reads the string's hash and bucket link. Destructor and
  // memory are then handled separately, as FindOrAddString built the object inside a raw block
  // larger than the class.
  _sharedstate->RemoveString(this);
  this->~SQString();
  ::operator delete(static_cast<void*>(this));
}

// The intern table's hash. Below 64 bytes the language's own hash takes every byte, and strings
// that differ only in their last bytes (numbered keys) land in neighbouring buckets, which keeps
// lookups of such families in few cache lines. Longer strings are only sampled by it (about 32
// bytes), so that building long strings stays linear; those get a better mixed hash that also
// takes the last byte, so that long strings differing at their end do not all share a bucket.
static constexpr size_t kInternSampledLength = 64;
static SQHash InternHash(const SQChar* s, size_t len) {
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(len);
  // For 100 bytes the step is 3 and the loop reads offsets 0, 3 and so on up to 99.
  size_t step = (len >> 5) | 1;
  for (size_t i = 0; i < len; i += step) {
    h ^= static_cast<unsigned char>(s[i]);
    h *= 16777619u;
  }
  if (len) {
    h ^= static_cast<unsigned char>(s[len - 1]);
    h *= 16777619u;
  }
  // Folds upper bits into the lower ones, since the bucket index uses just the low bits.
  return h ^ (h >> 15);
}

SQString* SQSharedState::FindOrAddString(const SQChar* s, SQInteger len) {
  SQHash ih = static_cast<size_t>(len) < kInternSampledLength ? HashString(s, static_cast<size_t>(len))
                                                               : InternHash(s, static_cast<size_t>(len));
  size_t nb = _strbuckets.size();
  // The mask replaces a modulo and needs a power of two, which holds as the table starts with 256
  // buckets and only doubles.
  SQString* p = _strbuckets[ih & (nb - 1)];
  for (; p; p = p->_nextinbucket)
    if (p->_ihash == ih && p->_len == len && (len == 0 || std::memcmp(p->_val, s, static_cast<size_t>(len)) == 0))
      return p;
  // The two hashes are the same below 64 bytes. For longer strings _hash keeps the language's
  // hash, while _ihash is the one that places the string in this table.
  SQHash h = static_cast<size_t>(len) < kInternSampledLength ? ih : HashString(s, static_cast<size_t>(len));
  void* mem = ::operator new(sizeof(SQString) + static_cast<size_t>(len));
  SQString* str = new (mem) SQString();
  str->_sharedstate = this;
  str->_len = len;
  str->_hash = h;
  str->_ihash = ih;
  if (len) std::memcpy(str->_val, s, static_cast<size_t>(len));
  str->_val[len] = 0;
  // Grows once there would be more strings than buckets: the 257th string takes the table from 256
  // to 512. The bucket index must be worked out again afterwards.
  if (_strcount + 1 > static_cast<SQInteger>(nb)) GrowStringBuckets();
  nb = _strbuckets.size();
  size_t i = ih & (nb - 1);
  str->_nextinbucket = _strbuckets[i];
  _strbuckets[i] = str;
  _strcount++;
  return str;
}

// Doubles the intern table's buckets; without the memory for it the chains only get longer.
void SQSharedState::GrowStringBuckets() {
  size_t nb = _strbuckets.size();
  std::vector<SQString*> nbk;
  try {
    nbk.assign(nb * 2, nullptr);
  } catch (const std::bad_alloc&) {
    return;
  }
  // Moves the existing strings by their stored hash, with no allocation and no reading of text.
  // One from bucket 5 of 256 goes to bucket 5 or 261 of 512.
  for (SQString* q : _strbuckets) {
    while (q) {
      SQString* next = q->_nextinbucket;
      size_t i = q->_ihash & (nb * 2 - 1);
      q->_nextinbucket = nbk[i];
      nbk[i] = q;
      q = next;
    }
  }
  _strbuckets.swap(nbk);
}

void SQSharedState::RemoveString(SQString* s) {
  // pp is the link that leads to the current string, so the first entry of a bucket and a later
  // one are removed by the same write.
  SQString** pp = &_strbuckets[s->_ihash & (_strbuckets.size() - 1)];
  while (*pp) {
    if (*pp == s) {
      *pp = s->_nextinbucket;
      _strcount--;
      return;
    }
    pp = &(*pp)->_nextinbucket;
  }
}

// ---------------------------------------------------------------------------------------------
// Delegables and tables

bool SQDelegable::SetDelegate(SQTable* mt) {
  // Follows the delegates of mt. Meeting this object would close a loop that a walk along the
  // delegates never leaves, so the change is refused. A null mt skips the walk and just removes
  // the delegate.
  for (SQTable* t = mt; t; t = t->_delegate)
    if (t == this) return false;
  // The new reference is taken before the old one is given up. Otherwise setting the same delegate
  // again could free it when this object is its last holder.
  if (mt) mt->_uiRef++;
  SQTable* old = _delegate;
  _delegate = mt;
  if (old) {
    SQObjectValue v; v.pTable = old;
    ReleaseObj(OT_TABLE, v);
  }
  return true;
}

bool SQDelegable::GetMetaMethod(SQVM* v, SQMetaMethod mm, SQObjectPtr& res) {
  if (_delegate) return _delegate->Get(v->_sharedstate->_metamethodnames[mm], res);
  return false;
}

SQTable* SQTable::Create(SQSharedState* ss, SQInteger ninitialsize) { return new SQTable(ss, ninitialsize); }

SQTable::SQTable(SQSharedState* ss, SQInteger ninitialsize) : SQDelegable(ss) {
  // A size hint only shapes the node array; a larger one (from damaged bytecode) is not
  // honoured beyond what any table literal could need.
  constexpr SQInteger kMaxSizeHint = 1 << 22;
  if (ninitialsize > kMaxSizeHint) ninitialsize = kMaxSizeHint;
  // Rounds up to a power of two, at least 4, because a key's node is found by masking its hash: 5
  // becomes 8, and 100 becomes 128.
  SQInteger pow2size = 4;
  while (ninitialsize > pow2size) pow2size <<= 1;
  AllocNodes(pow2size);
}

SQTable::~SQTable() {
  if (_delegate) SetDelegate(nullptr);
  delete[] _nodes;
}

void SQTable::Release() { delete this; }

void SQTable::AllocNodes(SQInteger nsize) {
  // Replaces _nodes without freeing it, so a caller with an old array must keep that pointer, as
  // Rehash does. If the allocation throws, no field has changed yet.
  _nodes = new HashNode[nsize];
  _numofnodes = nsize;
  _firstfree = &_nodes[nsize - 1];
}

// Doubles a table that is at least three quarters full and halves one that is at most a quarter
// full. With 8 nodes, 6 used give 16 and 2 used give 4. In between nothing happens unless force
// asks for a rebuild at the same size, which recovers nodes left behind by removals.
void SQTable::Rehash(bool force) {
  SQInteger oldsize = _numofnodes;
  if (oldsize < 4) oldsize = 4;
  HashNode* nold = _nodes;
  SQInteger nelems = _usednodes;
  if (nelems >= oldsize - oldsize / 4) {
    AllocNodes(oldsize * 2);
  } else if (nelems <= oldsize / 4 && oldsize > 4) {
    // Shrinking is only an economy: without the memory for it the table stays as it is.
    try {
      AllocNodes(oldsize / 2);
    } catch (const std::bad_alloc&) {
      return;
    }
  } else if (force) {
    AllocNodes(oldsize);
  } else {
    return;
  }
  // InsertNew counts each entry again while copying.
  _usednodes = 0;
  for (SQInteger i = 0; i < oldsize; i++) {
    HashNode* old = nold + i;
    // The old keys are distinct: no lookup is needed before inserting them.
    if (sqtype(old->key) != OT_NULL) InsertNew(old->key, old->val, HashObj(old->key));
  }
  delete[] nold;
}

// Returns true only for a new key; for an existing one the value is replaced in place and nothing
// moves.
bool SQTable::NewSlot(const SQObjectPtr& key, const SQObjectPtr& val) {
  SQHash h = HashObj(key);
  HashNode* n = _Get(key, h);
  if (n) {
    n->val = val;
    return false;
  }
  InsertNew(key, val, h);
  return true;
}

// The key must not be in the table yet, and h must be its HashObj. A key's chain starts at its
// main position, the node its hash selects, and runs through next. That node may be occupied by a
// key of another chain, which then has to move away, or by one of the same chain, behind which the
// new key is linked.
void SQTable::InsertNew(const SQObjectPtr& key, const SQObjectPtr& val, SQHash h) {
  HashNode* const firstfree = _firstfree;
  HashNode* n = nullptr;
  HashNode* moverPrev = nullptr;  // set when the main position's occupant moved to n
  HashNode* mp = &_nodes[h & (_numofnodes - 1)];
  HashNode* const main = mp;
  if (sqtype(mp->key) != OT_NULL) {
    n = _firstfree;
    // The main position of the occupant. Colliding keys are placed only in nodes taken from
    // _firstfree, which moves downwards, so an occupant at or below it must be in its own main
    // position.
    HashNode* othern = &_nodes[HashObj(mp->key) & (_numofnodes - 1)];
    if (mp > n && othern != mp) {
      // The occupant is not in its main position: move it to the free node.
      while (othern->next != mp) othern = othern->next;
      othern->next = n;
      moverPrev = othern;
      n->key = mp->key;
      n->val = mp->val;
      n->next = mp->next;
      mp->key.Null();
      mp->val.Null();
      mp->next = nullptr;
    } else {
      n->next = mp->next;
      mp->next = n;
      mp = n;
    }
  }
  mp->key = key;
  // Finds the next free node before finishing, so that the next collision has one ready. A removed
  // node that still links to another is not free, since reusing it would cut a chain.
  for (;;) {
    if (sqtype(_firstfree->key) == OT_NULL && _firstfree->next == nullptr) {
      mp->val = val;
      _usednodes++;
      return;
    }
    if (_firstfree == _nodes) break;
    _firstfree--;
  }
  try {
    // No free node is left. The key is already placed but not yet counted: on the fourth key of a
    // 4-node table _usednodes is still 3, which reaches the three-quarter mark and gives 8 nodes.
    // The rebuild carries the key over with an empty value, and the NewSlot call at the end fills
    // that in.
    Rehash(true);
  } catch (const std::bad_alloc&) {
    // No memory to grow: undo the placement, so the table is as it was before the insert.
    if (moverPrev) {
      main->key = n->key;
      main->val = n->val;
      main->next = n->next;
      moverPrev->next = main;
    } else if (n) {
      // n took over the main node's old link when it was inserted behind it, so this puts the
      // chain back together.
      main->next = n->next;
    } else {
      main->key.Null();
    }
    if (n) {
      n->key.Null();
      n->val.Null();
      n->next = nullptr;
    }
    _firstfree = firstfree;
    throw;
  }
  NewSlot(key, val);
}

void SQTable::Remove(const SQObject& key) {
  if (sqtype(key) == OT_NULL) return;
  HashNode* n = _Get(key, HashObj(key));
  if (n) {
    // The node keeps its next link, because keys further along the same chain are reached through
    // it.
    n->val.Null();
    n->key.Null();
    _usednodes--;
    // A removal needs no memory: a rehash that cannot have it leaves the table as it is
    // (releasing a reference from a destructor must not throw).
    try {
      // Can move the remaining entries, so a position obtained from Next does not carry over a
      // removal.
      Rehash(false);
    } catch (const std::bad_alloc&) {
    }
  }
}

// idx is a node position, not a count of entries. The result is the position to continue from, or
// -1 at the end. A weak reference is handed out as the object it refers to.
SQInteger SQTable::Next(SQInteger idx, SQObjectPtr& outkey, SQObjectPtr& outval) const {
  for (; idx < _numofnodes; idx++) {
    if (sqtype(_nodes[idx].key) != OT_NULL) {
      HashNode& n = _nodes[idx];
      outkey = n.key;
      if (sqtype(n.val) == OT_WEAKREF) outval = _weakref(n.val)->_obj;
      else outval = n.val;
      return idx + 1;
    }
  }
  return -1;
}

void SQTable::EmptyNodes() {
  for (SQInteger i = 0; i < _numofnodes; i++) {
    _nodes[i].key.Null();
    _nodes[i].val.Null();
    _nodes[i].next = nullptr;
  }
  _usednodes = 0;
  _firstfree = &_nodes[_numofnodes - 1];
}

void SQTable::Clear() {
  EmptyNodes();
  // With no entries left, a table of more than 4 nodes halves its array: 64 nodes become 32, and
  // not the minimum at once.
  Rehash(true);
}

SQTable* SQTable::Clone() {
  // Copies keys and values but not the objects they refer to; the delegate is shared. Starting
  // with the same number of nodes avoids most growth while filling.
  return Filled(Create(_sharedstate, _numofnodes), [&](SQTable* nt) {
    for (SQInteger i = 0; i < _numofnodes; i++)
      if (sqtype(_nodes[i].key) != OT_NULL) nt->NewSlot(_nodes[i].key, _nodes[i].val);
    nt->SetDelegate(_delegate);
  });
}

void SQTable::Mark(std::vector<SQCollectable*>& stack) {
  if (_delegate) MarkObject(SQObjectPtr(_delegate), stack);
  for (SQInteger i = 0; i < _numofnodes; i++) {
    MarkObject(_nodes[i].key, stack);
    MarkObject(_nodes[i].val, stack);
  }
}

// Drops everything the table refers to but leaves a working empty table, as others may still hold
// it.
void SQTable::Finalize() {
  EmptyNodes();
  SetDelegate(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Arrays, userdata, closures

SQArray* SQArray::Create(SQSharedState* ss, SQInteger nsize) {
  return Filled(new SQArray(ss), [&](SQArray* a) { a->_values.resize(static_cast<size_t>(nsize < 0 ? 0 : nsize)); });
}

void SQArray::Release() { delete this; }

void SQArray::Mark(std::vector<SQCollectable*>& stack) {
  for (auto& o : _values) MarkObject(o, stack);
}

// A null refpos starts at index 0. The returned idx + 1 is the refpos for the next call, and -1
// reports an index outside the array.
SQInteger SQArray::Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
  SQInteger idx = sqtype(refpos) == OT_NULL ? 0 : tointeger(refpos);
  if (idx >= 0 && idx < Size()) {
    outkey = idx;
    const SQObjectPtr& o = _values[idx];
    if (sqtype(o) == OT_WEAKREF) outval = _weakref(o)->_obj;
    else outval = o;
    return idx + 1;
  }
  return -1;
}

SQArray* SQArray::Clone() {
  return Filled(new SQArray(_sharedstate), [&](SQArray* a) { a->_values = _values; });
}

SQUserData* SQUserData::Create(SQSharedState* ss, SQInteger size) {
  // At least one byte is requested, so _val points to a block even for size zero. The block starts
  // zeroed.
  auto* val = static_cast<SQChar*>(std::calloc(1, static_cast<size_t>(size > 0 ? size : 1)));
  if (!val) throw std::bad_alloc();
  SQUserData* ud;
  try {
    ud = new SQUserData(ss);
  } catch (const std::bad_alloc&) {
    std::free(val);
    throw;
  }
  ud->_size = size;
  ud->_val = val;
  return ud;
}

SQUserData::~SQUserData() {
  if (_delegate) SetDelegate(nullptr);
  std::free(_val);
}

void SQUserData::Release() {
  // The hook runs while the block still exists; the destructor then frees it.
  if (_hook) _hook(_val, _size);
  delete this;
}

void SQUserData::Mark(std::vector<SQCollectable*>& stack) {
  if (_delegate) MarkObject(SQObjectPtr(_delegate), stack);
}

void SQUserData::Finalize() { SetDelegate(nullptr); }

void SQFunctionProto::Release() { delete this; }

SQInteger SQFunctionProto::GetLine(const SQInstruction* ip) const {
  // The last record that starts at or before the instruction that ran (the one before ip).
  if (_lineinfos.empty()) return 0;
  SQInteger op = static_cast<SQInteger>(ip - _instructions.data());
  SQInteger line = _lineinfos[0]._line;
  for (const auto& li : _lineinfos) {
    if (li._op >= op) return line;
    line = li._line;
  }
  return line;
}

SQClosure* SQClosure::Create(SQSharedState* ss, SQFunctionProto* func) {
  // Outer values and default parameters start empty and are for the caller to fill in.
  SQClosure* c = new SQClosure(ss);
  c->_function = func;
  return c;
}

void SQClosure::Release() { delete this; }

void SQClosure::Mark(std::vector<SQCollectable*>& stack) {
  for (auto& o : _outervalues) MarkObject(o, stack);
  for (auto& o : _defaultparams) MarkObject(o, stack);
}

// The prototype is kept, so the closure still has its function until it is freed.
void SQClosure::Finalize() {
  _outervalues.clear();
  _defaultparams.clear();
}

SQClosure* SQClosure::Clone() {
  // The clone shares the prototype and refers to the same outer values; only the lists themselves
  // are copied.
  return Filled(Create(_sharedstate, Proto()), [&](SQClosure* c) {
    c->_outervalues = _outervalues;
    c->_defaultparams = _defaultparams;
    c->_env = _env;
  });
}

SQNativeClosure* SQNativeClosure::Create(SQSharedState* ss, SQFUNCTION func) {
  SQNativeClosure* c = new SQNativeClosure(ss);
  c->_function = func;
  return c;
}

void SQNativeClosure::Release() { delete this; }

void SQNativeClosure::Mark(std::vector<SQCollectable*>& stack) {
  for (auto& o : _outervalues) MarkObject(o, stack);
}

void SQNativeClosure::Finalize() { _outervalues.clear(); }

SQNativeClosure* SQNativeClosure::Clone() {
  return Filled(Create(_sharedstate, _function), [&](SQNativeClosure* c) {
    c->_outervalues = _outervalues;
    c->_nparamscheck = _nparamscheck;
    c->_typecheck = _typecheck;
    c->_name = _name;
    c->_env = _env;
  });
}

SQGenerator* SQGenerator::Create(SQSharedState* ss, SQClosure* closure) {
  SQGenerator* g = new SQGenerator(ss);
  g->_closure = closure;
  g->_state = eRunning;
  return g;
}

void SQGenerator::Release() { delete this; }

// The saved stacks hold references of their own, and leaving them out would let the collector
// empty objects that the generator still uses.
void SQGenerator::Mark(std::vector<SQCollectable*>& stack) {
  MarkObject(_closure, stack);
  MarkObject(_ci._closure, stack);
  for (auto& o : _stack) MarkObject(o, stack);
  for (auto& o : _vargsstack) MarkObject(o, stack);
}

void SQGenerator::Finalize() {
  _stack.clear();
  _vargsstack.clear();
  _closure.Null();
  _ci._closure.Null();
}

// ---------------------------------------------------------------------------------------------
// Classes and instances

SQClass* SQClass::Create(SQSharedState* ss, SQClass* base) { return new SQClass(ss, base); }

// Inheritance is by copy: the new class gets its own lists and name table, so later additions to
// the base do not appear in it. The copied indices stay right because the lists are copied in the
// same order.
SQClass::SQClass(SQSharedState* ss, SQClass* base) : SQCollectable(ss) {
  // What takes memory comes before the references are taken, which the destructor gives back:
  // it does not run when the constructor throws.
  if (base) {
    _defaultvalues = base->_defaultvalues;
    _methods = base->_methods;
    for (int i = 0; i < MT_LAST; i++) _metamethods[i] = base->_metamethods[i];
    _members = base->_members->Clone();
    _base = base;
    base->_uiRef++;
  } else {
    _members = SQTable::Create(ss, 0);
  }
  // _members is a plain pointer, so its reference is counted by hand and given back in the
  // destructor.
  _members->_uiRef++;
}

SQClass::~SQClass() {
  SQObjectValue v;
  // The pointer is cleared before the release, so code that runs during it does not find a table
  // that is going away.
  if (_members) { v.pTable = _members; _members = nullptr; ReleaseObj(OT_TABLE, v); }
  if (_base) { v.pClass = _base; _base = nullptr; ReleaseObj(OT_CLASS, v); }
}

void SQClass::Release() {
  if (_hook) _hook(_typetag, 0);
  delete this;
}

void SQClass::Mark(std::vector<SQCollectable*>& stack) {
  // The name table is traced like any other table; unmarked, it would count as garbage and lose
  // its contents.
  MarkObject(SQObjectPtr(_members), stack);
  if (_base) MarkObject(SQObjectPtr(_base), stack);
  MarkObject(_attributes, stack);
  for (auto& m : _defaultvalues) { MarkObject(m.val, stack); MarkObject(m.attrs, stack); }
  for (auto& m : _methods) { MarkObject(m.val, stack); MarkObject(m.attrs, stack); }
  for (auto& m : _metamethods) MarkObject(m, stack);
}

void SQClass::Finalize() {
  _attributes.Null();
  _defaultvalues.clear();
  _methods.clear();
  for (auto& m : _metamethods) m.Null();
  // Emptied but not released, so the pointer stays valid for lookups until the destructor runs.
  if (_members) _members->Finalize();
  SQObjectValue v;
  if (_base) { v.pClass = _base; _base = nullptr; ReleaseObj(OT_CLASS, v); }
}

bool SQClass::NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
  if (_locked) return false;
  SQObjectPtr temp;
  // An existing field keeps its place and gets a new default, even when the value is a function.
  // For an unknown name temp stays null, which is why its type is tested again before a method
  // index is read from it.
  if (_members->Get(key, temp) && IsFieldIdx(_integer(temp))) {
    _defaultvalues[MemberIdx(_integer(temp))].val = val;
    return true;
  }
  if (sqtype(val) == OT_CLOSURE || sqtype(val) == OT_NATIVECLOSURE || bstatic) {
    SQInteger mmidx;
    if ((sqtype(val) == OT_CLOSURE || sqtype(val) == OT_NATIVECLOSURE) &&
        (mmidx = ss->GetMetaMethodIdxByName(key)) != -1) {
      // Metamethods go into their own array and get no entry in the name table, so Next and the
      // attribute calls do not see them under this name.
      _metamethods[mmidx] = val;
    } else if (sqtype(temp) == OT_INTEGER && IsMethodIdx(_integer(temp))) {
      _methods[MemberIdx(_integer(temp))].val = val;
    } else {
      AddMember(_methods, MEMBER_TYPE_METHOD, key, val);
    }
    return true;
  }
  // Reached by values that are neither functions nor static. If the name belonged to a method, its
  // table entry now points to the new field.
  AddMember(_defaultvalues, MEMBER_TYPE_FIELD, key, val);
  return true;
}

// The member goes in first, then its key: a key never names a member that is not there, also
// when memory runs out in between.
void SQClass::AddMember(std::vector<SQClassMember>& members, SQInteger type, const SQObjectPtr& key,
                        const SQObjectPtr& val) {
  SQClassMember m;
  m.val = val;
  members.push_back(m);
  try {
    // The entry joins the member type and the index in one integer: the third method is stored as
    // MEMBER_TYPE_METHOD | 2.
    _members->NewSlot(key, SQObjectPtr(static_cast<SQInteger>(type | (members.size() - 1))));
  } catch (...) {
    members.pop_back();
    throw;
  }
}

bool SQClass::SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val) {
  SQObjectPtr idx;
  if (_members->Get(key, idx)) {
    if (IsFieldIdx(_integer(idx))) _defaultvalues[MemberIdx(_integer(idx))].attrs = val;
    else _methods[MemberIdx(_integer(idx))].attrs = val;
    return true;
  }
  return false;
}

bool SQClass::GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval) {
  SQObjectPtr idx;
  if (_members->Get(key, idx)) {
    outval = IsFieldIdx(_integer(idx)) ? _defaultvalues[MemberIdx(_integer(idx))].attrs
                                       : _methods[MemberIdx(_integer(idx))].attrs;
    return true;
  }
  return false;
}

SQInteger SQClass::Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
  SQObjectPtr oval;
  // Walks the name table, so the order is that of its nodes and not of declaration. oval receives
  // the packed index, which is then resolved to the field default or the method.
  SQInteger idx = _members->Next(sqtype(refpos) == OT_NULL ? 0 : tointeger(refpos), outkey, oval);
  if (idx != -1) {
    SQInteger i = _integer(oval);
    const SQObjectPtr& o = IsFieldIdx(i) ? _defaultvalues[MemberIdx(i)].val : _methods[MemberIdx(i)].val;
    if (sqtype(o) == OT_WEAKREF) outval = _weakref(o)->_obj;
    else outval = o;
  }
  return idx;
}

// Freed instances wait in a short list of their thread for the next one. The sanitizer builds
// free them at once, so that a use after the last release is still caught.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SQ_RECYCLE_INSTANCES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SQ_RECYCLE_INSTANCES 0
#endif
#endif
#ifndef SQ_RECYCLE_INSTANCES
#define SQ_RECYCLE_INSTANCES 1
#endif

#if SQ_RECYCLE_INSTANCES
namespace {
// Laid over the memory of a freed instance, so the list needs no storage of its own.
struct FreeInstance {
  FreeInstance* next;
};
struct InstanceCache {
  static constexpr uint32_t kMax = 256;
  FreeInstance* head = nullptr;
  uint32_t count = 0;
  ~InstanceCache() {
    while (head) {
      FreeInstance* n = head->next;
      ::operator delete(head);
      head = n;
    }
    count = kMax;  // instances freed later in the thread's exit go straight back
  }
};
// One list per thread needs no lock. An instance freed on another thread joins that thread's list.
thread_local InstanceCache t_instances;
}  // namespace
#endif

void* SQInstance::operator new(size_t size) {
#if SQ_RECYCLE_INSTANCES
  InstanceCache& cache = t_instances;
  // The size test sends an object of any other size to the general allocator. A recycled block
  // still holds old bytes, and the constructor runs on it as on new memory.
  if (size == sizeof(SQInstance) && cache.head) {
    FreeInstance* p = cache.head;
    cache.head = p->next;
    cache.count--;
    return p;
  }
#endif
  return ::operator new(size);
}

void SQInstance::operator delete(void* p, size_t size) noexcept {
#if SQ_RECYCLE_INSTANCES
  InstanceCache& cache = t_instances;
  // With 256 blocks waiting, the next one goes back to the general allocator, which bounds the
  // memory each thread holds on to.
  if (size == sizeof(SQInstance) && cache.count < InstanceCache::kMax) {
    auto* f = static_cast<FreeInstance*>(p);
    f->next = cache.head;
    cache.head = f;
    cache.count++;
    return;
  }
#endif
  ::operator delete(p);
}

// Defaults are copied in order, so position i in _values belongs to field index i of the class.
// Changing a default later does not affect existing instances.
SQInstance::SQInstance(SQSharedState* ss, SQClass* c) : SQDelegable(ss) {
  if (!c->_defaultvalues.empty()) {
    _values.reserve(c->_defaultvalues.size());
    for (auto& m : c->_defaultvalues) _values.push_back(m.val);
  }
  if (c->_udsize > 0) {
    _userdata.assign(static_cast<size_t>(c->_udsize), 0);
    // Points into the vector's own buffer, so _userdata must not be resized after this.
    _userpointer = _userdata.data();
  }
  // Last, as the destructor that gives it back does not run when the constructor throws.
  _class = c;
  c->_uiRef++;
}

SQInstance::~SQInstance() {
  if (_class) {
    SQObjectValue v; v.pClass = _class; _class = nullptr;
    ReleaseObj(OT_CLASS, v);
  }
}

void SQInstance::Release() {
  // Without the extra count, a reference taken and dropped inside the hook would bring the count
  // to zero again and start a second release.
  _uiRef++;  // the hook may look at the instance
  if (_hook) _hook(_userpointer, 0);
  _uiRef--;
  delete this;
}

void SQInstance::Mark(std::vector<SQCollectable*>& stack) {
  if (_class) MarkObject(SQObjectPtr(_class), stack);
  for (auto& o : _values) MarkObject(o, stack);
}

void SQInstance::Finalize() {
  _values.clear();
  // The class stays: the instance may still be read until it is freed.
}

SQInstance* SQInstance::Clone(SQSharedState* ss) {
  // The constructor first fills in the defaults and a zeroed user data block; the field values are
  // then overwritten. The content of the original's user data is not copied.
  return Filled(new SQInstance(ss, _class), [&](SQInstance* ni) { ni->_values = _values; });
}

// ---------------------------------------------------------------------------------------------
// Shared state and the cycle collector

static const char* const kMetaMethodNames[MT_LAST] = {
    "_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get", "_typeof", "_nexti",
    "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

// The buckets must exist before the first string is created, which happens in Init.
SQSharedState::SQSharedState() { _strbuckets.assign(256, nullptr); }

void SQSharedState::Init(SQVM* rootvm) {
  _rootvm = rootvm;
  // The position in kMetaMethodNames serves as the SQMetaMethod value, so the names have to stay
  // in the order of that enumeration.
  for (int i = 0; i < MT_LAST; i++) _metamethodnames[i] = SQString::Create(this, kMetaMethodNames[i]);
  _constructoridx = SQString::Create(this, "constructor");
  _outofmemory = SQString::Create(this, "not enough memory");
  _registry = SQTable::Create(this, 0);
  _consts = SQTable::Create(this, 0);
  _refstable = SQTable::Create(this, 0);
}

SQSharedState::~SQSharedState() = default;

// Comparing pointers is enough because equal strings are the same object. Returns -1 for other
// names and for keys that are not strings.
SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObject& name) const {
  if (sqtype(name) != OT_STRING) return -1;
  for (int i = 0; i < MT_LAST; i++)
    if (_string(_metamethodnames[i]) == _string(name)) return i;
  return -1;
}

SQChar* SQSharedState::GetScratchPad(SQInteger size) {
  if (size < 0) size = 0;
  // Grows with 64 to spare: a request for 100 makes 164, which then serves requests up to 163. The
  // buffer is shared and may move when it grows, so an earlier pointer should not be kept across
  // calls.
  if (static_cast<SQInteger>(_scratchpad.size()) < size + 1) _scratchpad.resize(static_cast<size_t>(size) + 64);
  return _scratchpad.data();
}

// Returns the number of unreachable objects it found. Reference counting has already freed
// everything outside cycles, so these are cycles and whatever hangs on them.
SQInteger SQSharedState::CollectGarbage(SQVM* vm) {
  (void)vm;
  std::vector<SQCollectable*> stack;
  auto mark = [&](const SQObject& o) { MarkObject(o, stack); };
  for (SQCollectable* c = _gcchain; c; c = c->_gcnext) c->_marked = false;
  // Objects held by the host count as roots, since no script object may lead to them.
  for (SQCollectable* c = _gcchain; c; c = c->_gcnext)
    if (c->_hostrefs && !c->_marked) {
      c->_marked = true;
      stack.push_back(c);
    }
  if (_rootvm) mark(SQObjectPtr(_rootvm));
  mark(_registry);
  mark(_consts);
  mark(_refstable);
  for (const SQObjectPtr* d : {&_table_default_delegate, &_array_default_delegate, &_string_default_delegate,
                               &_number_default_delegate, &_generator_default_delegate, &_closure_default_delegate,
                               &_thread_default_delegate, &_class_default_delegate, &_instance_default_delegate,
                               &_weakref_default_delegate})
    mark(*d);
  // Mark pushes the unmarked objects it finds, so the loop ends when everything reachable has been
  // visited once.
  while (!stack.empty()) {
    SQCollectable* c = stack.back();
    stack.pop_back();
    c->Mark(stack);
  }
  // Gathered into a list first, so the chain is not being walked while its objects are freed.
  std::vector<SQCollectable*> garbage;
  for (SQCollectable* c = _gcchain; c; c = c->_gcnext)
    if (!c->_marked) garbage.push_back(c);
  // The extra count keeps every listed object alive while the others are emptied. For two tables
  // that refer only to each other, the counts go from 1 to 2, Finalize brings them back to 1, and
  // the release below frees them.
  for (SQCollectable* c : garbage) c->_uiRef++;
  for (SQCollectable* c : garbage) c->Finalize();
  for (SQCollectable* c : garbage) {
    SQObjectValue v; v.pRefCounted = c;
    ReleaseObj(c->GetType(), v);
  }
  return static_cast<SQInteger>(garbage.size());
}

// ---------------------------------------------------------------------------------------------
// Type names

const SQChar* IdType2Name(SQObjectType t) {
  // Names the type as scripts see it, so script and native closures are both "function". An
  // unknown type gives a null pointer, which callers have to expect.
  switch (_RAW_TYPE(t)) {
    case _RT_NULL: return "null";
    case _RT_INTEGER: return "integer";
    case _RT_FLOAT: return "float";
    case _RT_BOOL: return "bool";
    case _RT_STRING: return "string";
    case _RT_TABLE: return "table";
    case _RT_ARRAY: return "array";
    case _RT_GENERATOR: return "generator";
    case _RT_CLOSURE: case _RT_NATIVECLOSURE: return "function";
    case _RT_USERDATA: case _RT_USERPOINTER: return "userdata";
    case _RT_THREAD: return "thread";
    case _RT_FUNCPROTO: return "function";
    case _RT_CLASS: return "class";
    case _RT_INSTANCE: return "instance";
    case _RT_WEAKREF: return "weakref";
    default: return nullptr;
  }
}

const SQChar* GetTypeName(const SQObject& o) { return IdType2Name(o._type); }
