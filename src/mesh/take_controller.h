#pragma once
// The take controller: plays the takes of one or more take files on one node hierarchy.
// Each controller node samples its key blocks at the frame of its track, blends from the
// previous pose during take changes and composes its model-space matrix; partial tracks
// let a subtree play another take.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/handle.h"
#include "mesh/take.h"
#include "mesh/tree.h"
#include "platform/gfx/d3dx9math.h"

class CTakeControllerNode;

// A position in one key block: the key at or before `frame`.
template <class T>
struct KeyCursor {
  const NamespaceProperty::TCurveKey<T>* keys = nullptr;
  int32_t keyIndex = 0;
  uint32_t frame = 0;

  // Moves to frame f: searching on from the current key, or from key 0 when f lies before
  // the current frame.
  void Move(uint32_t f);
  // The value at the cursor, interpolated towards the next key.
  T Sample() const;
  // The value of the current key itself.
  T Current() const;
};

struct TakeTrack {
  int32_t take = -1;
  // Non-zero while blending; the owner counts it down and raises weight each frame.
  int32_t blendRemaining = 0;
  float weight = 1.0f;
  int32_t nodeCount = 0;
  std::vector<CTakeControllerNode*> nodes;

  // Starts take at frame: the current pose of every node becomes its previous pose and its
  // cursors move to frame; with blendFrames the track blends from that pose.
  void SetTake(int32_t take, uint32_t frame, int32_t blendFrames);
  // Moves the cursors of take of every keyed node to frame.
  void SetFrame(int32_t take, uint32_t frame);
};

// One sampled pose: translation, model-space rotation and scale.
struct TakePose {
  platform::D3DXVECTOR3 translation;
  platform::D3DXQUATERNION rotation{0, 0, 0, 1};
  platform::D3DXVECTOR3 scale{1, 1, 1};
};

class CTakeControllerNode : public TTree<CTakeControllerNode> {
 public:
  // Samples the node for its track's take, given the parent's rotation and scale.
  using Sampler = void (*)(const CTakeControllerNode& node, const platform::D3DXQUATERNION& parentRotation,
                           const platform::D3DXVECTOR3& parentScale, TakePose& out);
  using Evaluator = void (*)(CTakeControllerNode* node, const platform::D3DXMATRIX& parentMatrix,
                             const platform::D3DXVECTOR3& parentScale, const platform::D3DXQUATERNION& parentRotation);

  CTakeControllerNode();
  ~CTakeControllerNode() override = default;

  static void SampleKeyed(const CTakeControllerNode& node, const platform::D3DXQUATERNION& parentRotation,
                          const platform::D3DXVECTOR3& parentScale, TakePose& out);
  static void SampleStatic(const CTakeControllerNode& node, const platform::D3DXQUATERNION& parentRotation,
                           const platform::D3DXVECTOR3& parentScale, TakePose& out);
  // The scripted variants also apply the node's offsets and scale factor.
  static void SampleKeyedScripted(const CTakeControllerNode& node, const platform::D3DXQUATERNION& parentRotation,
                                  const platform::D3DXVECTOR3& parentScale, TakePose& out);
  static void SampleStaticScripted(const CTakeControllerNode& node, const platform::D3DXQUATERNION& parentRotation,
                                   const platform::D3DXVECTOR3& parentScale, TakePose& out);

  // Current pose from the targets (blended from the previous pose while the track blends),
  // then modelMatrix; only the translation is carried by the parent's matrix.
  void ComputeMatrix(const platform::D3DXMATRIX& parentMatrix);
  // The node's matrix now, re-sampled and blended from the root down, storing nothing;
  // rootParent is the parent matrix of the root.
  platform::D3DXMATRIX CalcBlendedMatrix(const platform::D3DXMATRIX& rootParent) const;
  // The product of the node's and its ancestors' matrices at the keys of their cursors
  // (no interpolation).
  platform::D3DXMATRIX CalcCurrentMatrix() const;
  // The node and its ancestors get at least level.
  static void RaiseLevel(CTakeControllerNode* node, int level);
  // Whether the node has key cursors for take.
  bool HasCursors(int32_t take) const;

  platform::D3DXMATRIX modelMatrix;
  platform::D3DXVECTOR3 translation, previousTranslation, targetTranslation, translationOffset;
  platform::D3DXQUATERNION rotation, previousRotation, targetRotation, rotationOffset;
  platform::D3DXVECTOR3 scale, previousScale, targetScale, scaleFactor;
  CTakeControllerNode* parent = nullptr;
  TakeTrack* track = nullptr;
  uint8_t hasKeys = 0;
  signed char level = 0;
  std::vector<KeyCursor<platform::D3DXVECTOR3>> translationCursors;
  std::vector<KeyCursor<platform::D3DXQUATERNION>> rotationCursors;
  std::vector<KeyCursor<platform::D3DXVECTOR3>> scaleCursors;
  Sampler sampler = SampleStatic;
  Evaluator evaluator = nullptr;
};

class CTakeController {
 public:
  struct TakeSet {
    Handle handle;  // in the take manager; {0,0} for a take given directly
    CTake* take = nullptr;
    int32_t firstTakeIndex = 0;
    uint8_t owned = 1;
  };

  CTakeController();
  ~CTakeController();
  CTakeController(const CTakeController&) = delete;
  CTakeController& operator=(const CTakeController&) = delete;

  // Loads the file through the take manager and adds it; false when it does not load or its
  // tree differs from the first set's.
  bool AddTakeFile(const char* fileName);
  // Adds a take, or the take of handle when take is null; the controller owns it from then
  // on (released through the take manager, or deleted when it came without a handle). On
  // failure the caller keeps it.
  bool AddTake(CTake* take, Handle handle = {});
  // Builds the node tree from the first set; needed after the AddTake calls.
  void Build();
  void Clear();

  int32_t FindTakeIndex(const std::string& name) const;
  CTakeControllerNode* FindNode(const std::string& name) const;
  CTakeControllerNode* FindNodeByName(const char* name) const;

  // Starts take on the main track placed on baseNodeName, and evaluates the whole tree.
  void SetTake(const char* baseNodeName, int32_t take, const platform::D3DXVECTOR3* position,
               const platform::D3DXQUATERNION* rotation);
  // Blends into take over blendFrames, keeping the facing node in place (and, with
  // keepFacing, its horizontal direction).
  void ChangeTake(const char* facingNodeName, int32_t take, int32_t blendFrames, bool keepFacing);
  void PlaceRoot(const platform::D3DXQUATERNION* rotation, const platform::D3DXVECTOR3* position);
  void SetRootRotation(const platform::D3DXQUATERNION& rotation);

  // A partial track over the named node's subtree, or null when there is no such node.
  TakeTrack* AddTrack(const char* nodeName);
  // The track's nodes go back to the main track, at the main track's take and frame.
  void RemoveTrack(TakeTrack* track);

  static void EvaluateNode(CTakeControllerNode* node, const platform::D3DXMATRIX& parentMatrix,
                           const platform::D3DXVECTOR3& parentScale, const platform::D3DXQUATERNION& parentRotation);
  // As EvaluateNode, skipping every subtree whose root's level is below level.
  static void UpdateTree(CTakeControllerNode* node, const platform::D3DXMATRIX& parentMatrix,
                         const platform::D3DXVECTOR3& parentScale, const platform::D3DXQUATERNION& parentRotation,
                         int level);

  std::vector<TakeSet> takeSets;
  int32_t takeCount = 0;
  platform::D3DXMATRIX rootMatrix;
  CTakeControllerNode* root = nullptr;
  CTakeControllerNode* baseNode = nullptr;
  CTakeControllerNode* facingNode = nullptr;
  std::unordered_map<std::string, CTakeControllerNode*> nodesByName;
  std::vector<int32_t> takeLengths;
  TakeTrack mainTrack;
  std::vector<TakeTrack*> tracks;
  int32_t trackCount = 0;

 private:
  CTakeControllerNode* BuildNode(const CTakeNode& source, CTakeControllerNode* parent);
  void RecountTracks();
};
