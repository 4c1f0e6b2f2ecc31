// The bundled demo game: a marker that the player steers around an 800x600 field with the
// arrow keys (or a joystick). Z resets it to the centre, Escape ends the game.
// The engine calls the global update function once per frame; the frame is drawn with the
// debug text functions.

const KEY_ESCAPE = 1;
const FIELD_W = 800.0;
const FIELD_H = 600.0;

frame <- 0;
resets <- 0;

// The player's tuning comes from the game data (data/table/player.csv).
player <- {};
if (!LoadCSVtoTable("data/table/player.csv", player) || !("hero" in player)) {
	player.hero <- { name = "Hero", speed = 0.5, friction = 0.85, color = 0xFFFFFFFF };
}
hero <- player.hero;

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
	text.layout.PushBack("Kestrowyn");
	titleShot = pl.CreateLayerSnap(text);
	text.visible = false;
	titleShaders[0] = pl.CreatePixelShader("ps_1_1\ndef c0, 1.0, 0.5, 0.2, 0.6\ntex t0\nmul r0, t0, c0\n");
	titleShaders[1] = pl.CreatePixelShader("ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0.brga\n");
}

// Queued every frame: the player draws what its script queued since the last frame.
function DrawTitle()
{
	if (titleShot == null) return;
	local pl = act.pl, w = titleShot.image_width, h = titleShot.image_height;
	pl.BitBltPS(603, 19, w, h, titleShot, 0, 0, titleShaders[0]);
	pl.BitBlt(600, 16, w, h, titleShot, 0, 0, 1, 1.0);
	pl.BitBltPS(600, 20 + h, w, h, titleShot, 0, 0, titleShaders[1]);
}

position <- Vector3();
velocity <- Vector3();

function ResetHero()
{
	position.x = FIELD_W * 0.5;
	position.y = FIELD_H * 0.5;
	position.z = 0.0;
	velocity.Mul(0.0);
	resets++;
}

// The direction the player asks for this frame: digital directions first, then the stick.
function ReadSteering()
{
	local steer = Vector3();
	if (input.x < 0) steer.x = -1.0;
	else if (input.x > 0) steer.x = 1.0;
	if (input.y < 0) steer.y = -1.0;
	else if (input.y > 0) steer.y = 1.0;
	if (steer.LengthSq() == 0.0) {
		steer.x = input.ax;
		steer.y = input.ay;
	}
	if (steer.LengthSq() > 1.0) steer.Normalize();
	return steer;
}

function Clamp(v, lo, hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

function update()
{
	frame++;
	if (IsKeyDown(KEY_ESCAPE)) {
		ExitGame();
		return;
	}
	if (input.b0 == 1) ResetHero();

	local steer = ReadSteering();
	steer.Mul(hero.speed);
	velocity = velocity + steer;
	velocity.Mul(hero.friction);
	position.Set(position + velocity);
	position.x = Clamp(position.x, 0.0, FIELD_W);
	position.y = Clamp(position.y, 0.0, FIELD_H);
	Draw();
	DrawTitle();
}

// The debug text draws straight onto the frame, so the field is blanked first with a
// full-screen gauge.
function Draw()
{
	DrawGage(0, 0, FIELD_W.tointeger(), FIELD_H.tointeger(), 1, 1, 0x102030);
	DrawString(16, 16, "KESTROWYN DEMO");
	DrawString(16, 40, "Arrows/stick: move   Z: centre   Esc: quit");
	DrawString(16, 72, "x");
	DrawFloat(32, 72, position.x);
	DrawString(16, 92, "y");
	DrawFloat(32, 92, position.y);
	DrawString(16, 112, "frame");
	DrawInteger(72, 112, frame);
	DrawString(16, 132, "resets");
	DrawInteger(80, 132, resets);
	// Speed as a gauge of 0..10 pixels per frame.
	DrawString(16, 156, "speed");
	DrawGage(72, 160, 160, 10, (velocity.Length() * 100.0).tointeger(), 1000, hero.color);
	// The marker: a cross centred on the position.
	DrawString(position.x.tointeger() - 5, position.y.tointeger() - 9, "+");
	DrawString(position.x.tointeger() + 8, position.y.tointeger() - 9, hero.name);
}

ResetHero();
resets = 0;
StartTitle();
SetGlobalUpdateFunction(update);
