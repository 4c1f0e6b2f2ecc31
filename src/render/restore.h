#pragma once
// Objects that hold default-pool resources release them before a device reset and make them
// again after it, through this interface.
#include <functional>

class IRestore {
 public:
  virtual void OnLostDevice() = 0;
  virtual void OnResetDevice() = 0;

 protected:
  // The restore list never owns its entries.
  ~IRestore() = default;
};

// Adapts an owner that is not an IRestore: each callback calls the owner's function when set.
class CRestoreFunction : public IRestore {
 public:
  CRestoreFunction(std::function<void()> lost, std::function<void()> restore, const void* owner)
      : lost_(std::move(lost)), restore_(std::move(restore)), owner_(owner) {}
  virtual ~CRestoreFunction() = default;
  void OnLostDevice() override {
    if (lost_) lost_();
  }
  void OnResetDevice() override {
    if (restore_) restore_();
  }
  const void* GetOwner() const { return owner_; }

 private:
  std::function<void()> lost_;
  std::function<void()> restore_;
  const void* owner_;
};
