// The field hero's own script: its table is the character's `u`, `this` the character.
// A swing goes back to standing after its last key.

function Init(data)
{
	this.group = 1;
}

function BeginKeyFrame()
{
	if (this.motion == 2 && this.keyFrame == 2) {
		this.motionNext = 0;
		this.takeNext = 0;
	}
}
