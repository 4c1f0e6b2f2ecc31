// The bundled demo game: a placeholder until a real game's archives are put beside the program.
// The engine calls the global update function once per frame.
frame <- 0;

function update()
{
	frame++;
}
