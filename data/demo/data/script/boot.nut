// The bundled game: a small platform game in the 2D world. The hero walks with the arrow keys
// (or a joystick), jumps with Z, collects the coins and is knocked back by the slimes; Escape
// ends the game. The map is an act of four chip layers, the actors play 2D animation data (the
// robot under the title is a mesh actor playing a take file), the HUD is a text layer of an
// act of its own.

const KEY_ESCAPE = 1;
const SE_JUMP = 1;
const SE_COIN = 2;
const SE_BUMP = 3;
const GROUP_MAP = 1;     // ground, walls and platforms
const GROUP_ENEMY = 2;   // slimes
const GROUP_COIN = 4;    // coins
const GROUP_VIEW = 8;    // the view's edges hold the hero
const WORLD_WIDTH = 1600.0;

frame <- 0;
coins <- 0;       // coins collected
bumps <- 0;       // times a slime knocked the hero back
collisions <- 0;  // every contact the world reported
jumps <- 0;
falls <- 0;
knock <- 0;       // frames the hero is still being knocked back

player <- {};
if (!LoadCSVtoTable("data/table/player.csv", player) || !("hero" in player)) {
	player.hero <- { name = "Hero", speed = 3.0, jump = 10.5, gravity = 0.5, fall = 9.0 };
}
tuning <- player.hero;

function Clamp(v, lo, hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

// Plays motion m unless it is already playing (SetMotion restarts it).
function Play(actor, m)
{
	if (actor.motion != m) actor.SetMotion(m, 0);
}

// ---- The hero ----

function HeroInit(arg)
{
	SetMotion(1, 0);
	collisionMask = GROUP_MAP | GROUP_VIEW;
	callbackMask = GROUP_ENEMY | GROUP_COIN;
	stepHeight = 6.0;
	SetPriority(1);
}

function HeroUpdate()
{
	local onGround = (hitBottom & GROUP_MAP) != 0;
	local want = 0.0;
	if (::input.x < 0) want = -::tuning.speed;
	else if (::input.x > 0) want = ::tuning.speed;
	if (::knock > 0) {
		::knock--;
		vy += ::tuning.gravity;
	} else {
		vx = want;
		if (onGround) {
			vy = 1.0;  // pressed onto the ground, so that it stays the ground
			if (::input.b0 == 1) {
				vy = -::tuning.jump;
				::jumps++;
				PlaySE(SE_JUMP);
			}
		} else {
			if ((hitTop & GROUP_MAP) != 0 && vy < 0) vy = 0.0;
			vy += ::tuning.gravity;
		}
	}
	if (vy > ::tuning.fall) vy = ::tuning.fall;
	if (want != 0.0) direction = want < 0 ? -1.0 : 1.0;
	if (!onGround) ::Play(this, 3);
	else if (vx != 0.0) ::Play(this, 2);
	else ::Play(this, 1);
	// Fallen into the pit: back to the start.
	if (y > 700.0) {
		Warp(96.0, 500.0, 0.0);
		vy = 0.0;
		::falls++;
	}
	return true;
}

// ---- Slimes: they crawl between two points and turn at walls ----

slimes <- {};

function SlimeInit(arg)
{
	SetMotion(10, 0);
	collisionMask = GROUP_MAP;
	callbackGroup = GROUP_ENEMY;
	stepHeight = 4.0;
	vx = arg.speed;
	::slimes[id] <- { home = x, range = arg.range, speed = arg.speed, hop = arg.hop, timer = 0 };
}

function SlimeUpdate()
{
	local s = ::slimes[id];
	local onGround = (hitBottom & GROUP_MAP) != 0;
	if ((hitLeft & GROUP_MAP) != 0 || x < s.home - s.range) vx = s.speed;
	if ((hitRight & GROUP_MAP) != 0 || x > s.home + s.range) vx = -s.speed;
	if (onGround) {
		vy = 1.0;
		s.timer++;
		// A hopping slime jumps every so often.
		if (s.hop && s.timer % 90 == 0) vy = -8.0;
	} else {
		vy += 0.4;
	}
	direction = vx < 0 ? -1.0 : 1.0;
	return true;
}

// ---- Coins: they bob up and down until collected ----

function CoinInit(arg)
{
	SetMotion(20, 0);
	callbackGroup = GROUP_COIN;
}

function CoinUpdate()
{
	vy = ((::frame / 20) % 2) ? 0.25 : -0.25;
	return true;
}

// ---- The robot: a mesh actor pacing under the title ----

// Mesh actors are drawn where they stand on the screen (the 2D camera does not move them), so
// the robot keeps to the top corner as the game's mascot.
const MOTION_ROBOT = 30;  // its takes: 0 standing, 1 walking
robot <- { left = 610.0, right = 750.0, speed = 0.75, rest = 0 };

function RobotInit(arg)
{
	SetMotion(MOTION_ROBOT, 1);
	vx = ::robot.speed;
}

// Walks to one end, stands there for a moment, turns and walks back.
function RobotUpdate()
{
	local r = ::robot;
	if (r.rest > 0) {
		if (--r.rest == 0) {
			vx = x < r.left + 1.0 ? r.speed : -r.speed;
			SetMotion(MOTION_ROBOT, 1);
		}
	} else if ((vx > 0 && x >= r.right) || (vx < 0 && x <= r.left)) {
		vx = 0.0;
		r.rest = 90;
		SetMotion(MOTION_ROBOT, 0);
	}
	if (vx != 0.0) direction = vx < 0 ? -1.0 : 1.0;
	return true;
}

// ---- Contacts ----

function OnHitActor(self, other, hits)
{
	collisions++;
	if (other.callbackGroup == GROUP_COIN) {
		other.Release();
		coins++;
		PlaySE(SE_COIN);
	} else if (other.callbackGroup == GROUP_ENEMY && knock == 0) {
		bumps++;
		knock = 16;
		self.vx = self.x < other.x ? -4.0 : 4.0;
		self.vy = -5.0;
		PlaySE(SE_BUMP);
	}
}

// ---- The door to the 3D field, at the far end ----

const DOOR_X = 1520.0;
doorHeld <- false;  // Up was held last frame: entering wants a new press

// The hero stands on the ground in front of the door.
function AtDoor()
{
	return ::hero.x > DOOR_X - 20.0 && ::hero.x < DOOR_X + 36.0 && ::hero.bottom > 530.0;
}

// ---- The camera follows the hero inside the map ----

function FollowHero()
{
	x = ::Clamp(::hero.x - 400.0, 0.0, WORLD_WIDTH - 800.0);
}

// ---- Title card ----

// The title card: an act without a file (it starts empty, named "act") whose layers the
// script makes at run time: the title as a text layer, a snapshot of that layer, and the
// snapshot blitted every frame as it is and through two pixel shaders (a warm shadow behind
// it, a cool copy below).
CreateAct("data/act/title.act");
titleShot <- null;
titleShaders <- [-1, -1];

function StartTitle()
{
	local pl = act.pl;
	if (pl.BeginStage(0) != 0) return;
	local text = pl.CreateLayerString("title", false);
	if (text == null) return;
	text.layout.fontHeight = 24;
	text.colorR = 255;
	text.colorG = 230;
	text.colorB = 160;
	text.PushBack("Kestrowyn");
	titleShot = pl.CreateLayerSnap(text);
	text.visible = false;
	titleShaders[0] = pl.CreatePixelShader("ps_1_1\ndef c0, 1.0, 0.5, 0.2, 0.6\ntex t0\nmul r0, t0, c0\n");
	titleShaders[1] = pl.CreatePixelShader("ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0.brga\n");
}

// Queued every frame: the player draws what its script queued since the last frame.
function DrawTitle()
{
	if (titleShot == null || !act.pl.IsActive()) return;  // a suspended act swaps no queues
	local pl = act.pl, w = titleShot.image_width, h = titleShot.image_height;
	pl.BitBltPS(603, 19, w, h, titleShot, 0, 0, titleShaders[0]);
	pl.BitBlt(600, 16, w, h, titleShot, 0, 0, 1, 1.0);
	pl.BitBltPS(600, 20 + h, w, h, titleShot, 0, 0, titleShaders[1]);
}

// ---- HUD ----

lastHud <- "";

// The text's mark-up: \c[R,G,B] colours what follows, \t moves to the next tab stop (four
// character heights apart) and \t[N] to half a character height times N.
const HUD_GOLD = "\\c[176,96,0]";
const HUD_DARK = "\\c[0,0,0]";

function UpdateHud()
{
	local text = field3d.active
		? HUD_DARK + "FIELD " + Field3DClock() + "   arrows: move   T: clock   R: again   Enter: back"
		: HUD_GOLD + "COINS " + HUD_DARK + coins + "/" + coinCount + "\\t" + HUD_GOLD + "BUMPS " + HUD_DARK + bumps
		  + "\\t[26]Z: jump  Enter: 3D  Esc: quit";
	if (text == lastHud) return;
	lastHud = text;
	hud.score.layout.Clear();
	hud.score.layout.PushBack(text);
}

// While the 3D field runs, the title card's act is suspended (its scripts and blits stop and
// its resources are given up) and resumed when the 2D field comes back.
titleSuspended <- false;

function SuspendTitleIn3D()
{
	if (field3d.active == titleSuspended) return;
	titleSuspended = field3d.active;
	if (titleSuspended) act.pl.Suspend();
	else act.pl.Resume();
}

// Going into the 3D field, the last 2D frame is laid over the 3D field and fades out over half
// a second. In the 2D field the HUD's act keeps a snapshot of the back buffer, taken again each
// frame (when the act is drawn, after the field); the fade gives it up at its end, and the next
// visit to the 2D field makes a new one.
fade <- { shot = null, alpha = 0.0 };

function DrawFade(entered)
{
	if (!field3d.active) {
		if (fade.shot == null) fade.shot = hud.pl.CreateBackbufferSnap();
		if (fade.shot != null) fade.shot.SetCapture();
		return;
	}
	if (fade.shot == null) return;
	if (entered) fade.alpha = 1.0;
	fade.alpha -= 1.0 / 30.0;
	if (fade.alpha <= 0.0) {
		hud.pl.DeleteResource(fade.shot);
		fade.shot = null;
		return;
	}
	hud.pl.SetBltOrder(-1);  // under the HUD's text
	hud.pl.BitBlt(0, 0, 800, 600, fade.shot, 0, 0, 1, fade.alpha);  // blend 1: alpha
	hud.pl.SetBltOrder(0);
}

function update()
{
	frame++;
	if (IsKeyDown(KEY_ESCAPE)) {
		ExitGame();
		return;
	}
	if (IsPushKey(field3d.keyEnter)) {
		if (field3d.active) LeaveField3D();
		else EnterField3D();
	} else if (!field3d.active && AtDoor() && ::input.y < 0 && !doorHeld) {
		EnterField3D();
	}
	doorHeld = ::input.y < 0;
	local entered = field3d.active && !titleSuspended;
	SuspendTitleIn3D();
	Field3DFrame();
	UpdateHud();
	DrawTitle();
	DrawFade(entered);
}

// ---- Start ----

CompileFile("data/script/field3d/field3d.nut", null);

CreateSE("data/sound/se.csv");
PlayBgm("data/bgm/field.ogg", 0, 60);

CreateWorld2D(WorldProperty2D());
world2d.CreateAnimationData("data/actor/actors.anm");
world2d.CreateMap("data/map/field.act", "field");
world2d.CreateCollisionFromMap("ground", GROUP_MAP);
world2d.CreateCollisionFromMap("platforms", GROUP_MAP);
// The field's layers, also given back when the 3D field is left.
function AddField2DRenderLayers()
{
	foreach (layer in ["sky", "hills", "ground", "platforms"]) world2d.AddRenderLayer(layer);
	world2d.AddRenderLayerActor(0);  // slimes, coins and the robot
	world2d.AddRenderLayerActor(1);  // the hero in front
}
AddField2DRenderLayers();
world2d.SetHitActorCallbackFunction(OnHitActor);

camera2d.groupLeft = GROUP_VIEW;
camera2d.groupRight = GROUP_VIEW;
camera2d.SetUpdateFunction(FollowHero);

world2d.CreateMotionData("data/actor/zentik.mot");
robotActor <- world2d.CreateActor3D(680.0, 140.0, 1.0, RobotInit, null);
robotActor.SetUpdateFunction(RobotUpdate);

hero <- world2d.CreateActor(96.0, 536.0, 1.0, HeroInit, null);
hero.SetUpdateFunction(HeroUpdate);

// A golden ribbon behind the hero: a trail actor (its picture is the coin's, stretched along
// the last 12 places it stood) that follows him, drawn behind him.
function SparkleInit(arg)
{
	SetMotion(20, 0);
}

function SparkleUpdate()
{
	Warp(::hero.x, ::hero.y - 14.0, 0.0);
	return true;
}

sparkle <- world2d.CreateActorTrail(96.0, 522.0, 1.0, SparkleInit, 12);
sparkle.SetUpdateFunction(SparkleUpdate);

foreach (s in [{ x = 420.0, speed = 1.0, range = 80.0, hop = false },
               { x = 900.0, speed = 1.5, range = 60.0, hop = true },
               { x = 1300.0, speed = 1.0, range = 120.0, hop = false }]) {
	local slime = world2d.CreateActor(s.x, 536.0, 1.0, SlimeInit, s);
	slime.SetUpdateFunction(SlimeUpdate);
}

coinCount <- 0;
foreach (c in [[200, 530], [260, 530], [700, 410], [740, 410], [1040, 450], [1200, 530], [1300, 530], [1450, 530]]) {
	local coin = world2d.CreateActor(c[0].tofloat(), c[1].tofloat(), 1.0, CoinInit, null);
	coin.SetUpdateFunction(CoinUpdate);
	coinCount++;
}

CreateAct("data/hud/hud.act");
hud.pl.BeginStage(0);

StartTitle();
world2d.SetState(0);
SetGlobalUpdateFunction(update);
