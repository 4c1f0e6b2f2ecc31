#pragma once
// The script of an act or a layer: stored as source text or compiled bytes (or named by a
// file path), run once in an environment table that then provides the Init, Update and
// OnCreate functions the engine calls.
#include <cstdint>
#include <string>
#include <vector>

#include "property/serializable.h"
#include "property/user_data.h"
#include "binding/sqrat_object.h"

class CActScript : public NamespaceProperty::ISerializable {
 public:
  CActScript() = default;
  ~CActScript() override;
  // Copies the stored script (path, bytes, compiled flag); the copy compiles again.
  CActScript(const CActScript& other);
  CActScript& operator=(const CActScript& other);
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActScript>& table);

  // The source text; a compiled script gives the refusal text and E_FAIL.
  int32_t GetSource(std::string& out) const;
  // Replaces the source (the path is cleared); 0.
  int32_t SetSource(const char* text, int32_t length);
  // Prepares the environment (u, BLEND_ constants, CompileFile) and, when the script changed,
  // runs it there and caches its functions. 0, or E_FAIL.
  int32_t Compile(const Sqrat::Object& environment);
  // Loads a script file (source or compiled) and runs it in the environment; refreshes the
  // functions of the act script compiled into that environment. The script function
  // "CompileFile"(path, table).
  static bool CompileFile(const char* path, const Sqrat::Object& environment);
  int32_t BufferSize() const { return static_cast<int32_t>(buffer.size()); }

  Sqrat::Function Init;
  Sqrat::Function Update;
  Sqrat::Function OnCreate;
  std::string filePath;
  bool compiled = false;
  // Source text (with its terminating zero) or compiled bytes; one zero byte when empty.
  std::vector<char> buffer = std::vector<char>(1, '\0');
  bool needsCompile = false;

 private:
  void CacheFunctions(const Sqrat::Object& environment);
};

// The extension that "CompileFile" gives script file names (".cv4" with converted assets,
// else none).
std::string ScriptExtensionOverride();
// The act script compiled into the environment table, or null.
CActScript* FindActScript(const Sqrat::Object& environment);
