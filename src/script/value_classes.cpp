/*
 * Gives scripts a binary file reader and registers the value classes they share with the engine.
 * SqFileObject's reads go through one open reader and move it forward, so scripts must read fields
 * in the order they were stored. A read that fails yields zero, false or an empty string instead
 * of raising an error. BindValueClasses describes each class, applies BindCloned to it and then
 * binds it under its script name in the given table.
 */
#include "script/value_classes.h"

#include <cstring>

#include "binding/cloned.h"
#include "binding/sqrat_class.h"
#include "io/data_file.h"
#include "sound/voice.h"

namespace NamespaceGlobal {

bool SqFileObject::Open(const char* path) { return OpenDataFile(path, reader, false) && reader; }

// Differs from Open only in the last flag, which is also the one RunScriptFile passes for script
// files.
bool SqFileObject::OpenFromPackage(const char* path) { return OpenDataFile(path, reader, true) && reader; }

namespace {
// Reads exactly n bytes; false (and nothing usable) when no file is open or fewer are left.
bool ReadExact(CFileReaderPtr& reader, void* out, uint32_t n) {
  // Read can succeed with fewer bytes than asked for, hence the second check: with 3 bytes left,
  // ReadInt gets 3 instead of 4 and fails.
  return reader && reader->Read(out, n) && reader->GetTransferred() == n;
}
}  // namespace

int32_t SqFileObject::ReadInt() {
  uint8_t b[4];
  if (!ReadExact(reader, b, 4)) return 0;
  // Least significant byte first on any host: bytes 2C 01 00 00 give 300. A stored 0 and a failed
  // read look the same to the caller.
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

float SqFileObject::ReadFloat() {
  // The four bytes are taken as a bit pattern, not converted as a number: 00 00 80 3F becomes
  // 0x3F800000, which is 1.0. A failed read gives bits 0, so 0.0.
  int32_t bits = ReadInt();
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

bool SqFileObject::ReadBool() {
  uint8_t b = 0;
  // Any non-zero byte counts as true.
  return ReadExact(reader, &b, 1) && b != 0;
}

std::string SqFileObject::ReadString() {
  std::string out;
  if (reader) ReadPrefixedString(out, reader);
  return out;
}

}  // namespace NamespaceGlobal

using NamespaceGlobal::SqFileObject;
using NamespaceGlobal::HitResultInfo;
using NamespaceGlobal::SqVector3;

void BindValueClasses(Sqrat::TableBase& table) {
  HSQUIRRELVM vm = table.GetVM();

  Sqrat::Class<SqVector3, Sqrat::BoostAllocator<SqVector3>> vector(vm);
  // _add and _sub are Squirrel metamethod names, so scripts can write a + b and a - b on vectors;
  // Mul and Div are called by name.
  vector.Var("x", &SqVector3::x)
      .Var("y", &SqVector3::y)
      .Var("z", &SqVector3::z)
      .Func("_add", &SqVector3::_add)
      .Func("_sub", &SqVector3::_sub)
      .Func("Mul", &SqVector3::Mul)
      .Func("Div", &SqVector3::Div)
      .Func("Set", &SqVector3::Set)
      .Func("Normalize", &SqVector3::Normalize)
      .Func("Length", &SqVector3::Length)
      .Func("LengthSq", &SqVector3::LengthSq)
      .Func("LengthXY", &SqVector3::LengthXY)
      .Func("LengthYZ", &SqVector3::LengthYZ)
      .Func("LengthZX", &SqVector3::LengthZX)
      .Func("LengthXYSq", &SqVector3::LengthXYSq)
      .Func("LengthYZSq", &SqVector3::LengthYZSq)
      .Func("LengthZXSq", &SqVector3::LengthZXSq);
  Sqrat::BindCloned(vector);
  table.Bind("Vector3", vector);

  // Derives from SqVector3, so that class has to be registered first; only index is added here.
  Sqrat::DerivedClass<HitResultInfo, SqVector3, Sqrat::BoostAllocator<HitResultInfo>> hit(vm);
  hit.Var("index", &HitResultInfo::index);
  Sqrat::BindCloned(hit);
  table.Bind("HitResultInfo", hit);

  Sqrat::Class<SqFileObject> reader(vm);
  reader.Func("Open", &SqFileObject::Open)
      .Func("OpenFromPackage", &SqFileObject::OpenFromPackage)
      .Func("ReadInt", &SqFileObject::ReadInt)
      .Func("ReadFloat", &SqFileObject::ReadFloat)
      .Func("ReadBool", &SqFileObject::ReadBool)
      .Func("ReadString", &SqFileObject::ReadString);
  Sqrat::BindCloned(reader);
  // The script name differs from the C++ one: scripts create a SqFileObject as FileReader.
  table.Bind("FileReader", reader);

  Sqrat::Class<EventVoiceProperty> voice(vm);
  voice.Var("id", &EventVoiceProperty::id)
      .Var("name", &EventVoiceProperty::name)
      .Var("file", &EventVoiceProperty::file)
      .Var("text", &EventVoiceProperty::text)
      .Var("begin", &EventVoiceProperty::begin)
      .Var("end", &EventVoiceProperty::end);
  Sqrat::BindCloned(voice);
  table.Bind("EventVoiceProperty", voice);

  Sqrat::Class<LightData> light(vm);
  light.Var("x", &LightData::x)
      .Var("y", &LightData::y)
      .Var("z", &LightData::z)
      .Var("xDir", &LightData::xDir)
      .Var("yDir", &LightData::yDir)
      .Var("zDir", &LightData::zDir)
      .Var("a", &LightData::a)
      .Var("r", &LightData::r)
      .Var("g", &LightData::g)
      .Var("b", &LightData::b)
      .Var("radius", &LightData::radius)
      .Var("angle", &LightData::angle)
      .ErrorOnEmptyInstances("LightData");  // a world's light once released
  Sqrat::BindCloned(light);
  table.Bind("LightData", light);
}
