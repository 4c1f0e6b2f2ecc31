// The script face of the 3D world: "World", "WorldProperty" and "Camera".
#include "binding/sqrat_class.h"
#include "binding/cloned.h"
#include "world3d/world.h"

// Binds the class without a constructor, so scripts cannot make a World themselves and only use an
// instance handed to them. Sqrat::DefaultVM must be set before this or the other binders run.
void BindWorld() {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  Sqrat::RootTable root(vm);
  Sqrat::Class<World, Sqrat::NoConstructor<World>> world(vm);
  // The strings are the names scripts use, so changing one breaks the scripts that call it. Each
  // method is bound by its plain address: adding an overload of a bound method makes that address
  // ambiguous and needs a cast here. The Var entries read and write the fields directly, so
  // assigning pause does not run SetPause. While a movie plays, its update overwrites movieTime,
  // and alpha too during a fade with a length other than 0, so a script's value there does not
  // last.
  world.Func("Reset", &World::Reset)
      .Func("ResetTerrain", &World::ResetTerrain)
      .Func("CreatePointLight", &World::CreatePointLight)
      .Func("CreateSpotLight", &World::CreateSpotLight)
      .Func("ReleaseLight", &World::ReleaseLight)
      .Func("CreateObject", &World::CreateObject)
      .Func("CreateItem", &World::CreateItem)
      .Func("SetState", &World::SetState)
      .Func("GetState", &World::GetState)
      .Func("SetPause", &World::SetPause)
      .Func("RayTest", &World::RayTest)
      .Func("GetPoint", &World::GetPoint)
      .Func("BanNavigation", &World::BanNavigation)
      .Func("CreateCharacter", &World::CreateCharacter)
      .Func("SetCameraTarget", &World::SetCameraTarget)
      .Func("CreateVehicle", &World::CreateVehicle)
      .Func("PlayMovie", &World::PlayMovie)
      .Func("PlayMovieFade", &World::PlayMovieFade)
      .Func("StopMovie", &World::StopMovie)
      .Func("GetMeshController", &World::GetMeshController)
      .Func("GetMeshControllerNearest", &World::GetMeshControllerNearest)
      .Func("GetMeshControllerRange", &World::GetMeshControllerRange)
      .Var("red", &World::red)
      .Var("green", &World::green)
      .Var("blue", &World::blue)
      .Var("alpha", &World::alpha)
      .Var("luminanceAjustRatio", &World::luminanceAjustRatio)
      .Var("enableAnaglyph", &World::enableAnaglyph)
      .Var("count", &World::count)
      .Var("pause", &World::pause)
      .Var("movieTime", &World::movieTime)
      .Var("isPlayingMovie", &World::isPlayingMovie);
  world.ErrorOnEmptyInstances("World");
  root.Bind("World", world);

  // Unlike World, this class keeps the default allocator, so a script can construct a description,
  // fill it and pass it to CreateWorld. A field added to the struct stays invisible to scripts
  // until it gets a Var here.
  Sqrat::Class<WorldProperty> property(vm);
  property.Var("scriptName", &WorldProperty::scriptName)
      .Var("terrainRootName", &WorldProperty::terrainRootName)
      .Var("terrainName", &WorldProperty::terrainName)
      .Var("skyName", &WorldProperty::skyName)
      .Var("timeTableName", &WorldProperty::timeTableName)
      .Var("mapPointName", &WorldProperty::mapPointName)
      .Var("cameraName", &WorldProperty::cameraName)
      .Var("objectName", &WorldProperty::objectName)
      .Var("itemName", &WorldProperty::itemName)
      .Var("massMin", &WorldProperty::massMin)
      .Var("useDynamicMaterial", &WorldProperty::useDynamicMaterial);
  Sqrat::BindCloned(property);
  root.Bind("WorldProperty", property);
}

// Scripts cannot construct a Camera either; they work on an existing one.
void BindCamera() {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  Sqrat::Class<Camera, Sqrat::NoConstructor<Camera>> camera(vm);
  // The Var entries write the field and nothing else, so assigning mode does not run SetMode. The
  // Prop entries go through their getter and setter on every access. Both dist and moveRatio also
  // feed the eye offset in MakeStereoView: a moveRatio of 0 makes the two eyes coincide.
  camera.Func("SetMode", &Camera::SetMode)
      .Func("Reset", &Camera::Reset)
      .Var("mode", &Camera::mode)
      .Var("enableInput", &Camera::enableInput)
      .Var("speed", &Camera::speed)
      .Var("vibrationRadius", &Camera::vibrationRadius)
      .Var("nearPlane", &Camera::nearPlane)
      .Var("farPlane", &Camera::farPlane)
      .Var("view", &Camera::view)
      .Var("dist", &Camera::dist)
      .Var("direction", &Camera::direction)
      .Var("angle", &Camera::angle)
      .Var("moveRatio", &Camera::moveRatio)
      .Prop("xEye", &Camera::GetXEye, &Camera::SetXEye)
      .Prop("yEye", &Camera::GetYEye, &Camera::SetYEye)
      .Prop("zEye", &Camera::GetZEye, &Camera::SetZEye)
      .Prop("xAt", &Camera::GetXAt, &Camera::SetXAt)
      .Prop("yAt", &Camera::GetYAt, &Camera::SetYAt)
      .Prop("zAt", &Camera::GetZAt, &Camera::SetZAt)
      .Prop("xAtAdd", &Camera::GetXAtAdd, &Camera::SetXAtAdd)
      .Prop("yAtAdd", &Camera::GetYAtAdd, &Camera::SetYAtAdd)
      .Prop("zAtAdd", &Camera::GetZAtAdd, &Camera::SetZAtAdd)
      .Prop("xDir", &Camera::GetXDir, &Camera::SetXDir)
      .Prop("yDir", &Camera::GetYDir, &Camera::SetYDir)
      .Prop("zDir", &Camera::GetZDir, &Camera::SetZDir)
      .ForeignVar<NamespaceGlobal::SqVector3>("vEye", &Camera::vEye)
      .ForeignVar<NamespaceGlobal::SqVector3>("vAt", &Camera::vAt)
      .ForeignVar<NamespaceGlobal::SqVector3>("vAtAdd", &Camera::vAtAdd)
      .ForeignVar<NamespaceGlobal::SqVector3>("vDir", &Camera::vDir);
  camera.ErrorOnEmptyInstances("Camera");
  Sqrat::RootTable(vm).Bind("Camera", camera);
}

// Like World and Camera, Time has no script constructor.
void BindTime() {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  Sqrat::Class<Time, Sqrat::NoConstructor<Time>> time(vm);
  // Assigning hour or another field here changes that field alone and does not run Set.
  time.Func("Create", &Time::Create)
      .Func("Set", &Time::Set)
      .Func("Get", &Time::Get)
      .Func("SetSpeed", &Time::SetSpeed)
      .Var("count", &Time::count)
      .Var("day", &Time::day)
      .Var("hour", &Time::hour)
      .Var("minute", &Time::minute)
      .Var("second", &Time::second);
  time.ErrorOnEmptyInstances("Time");
  Sqrat::RootTable(vm).Bind("Time", time);
}
