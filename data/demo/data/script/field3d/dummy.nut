// The training dummy stands where it was put and takes the hero's swings.

function Init(data)
{
	this.group = 2;
}
