// The short movie on coming into the field: the beacon at the field's middle seen by two
// cameras, played on the first running frame of each visit (introMovie false leaves it out);
// the field runs on when it has ended or the right mouse button cut it short.

if (!("introMovie" in field3d)) field3d.introMovie <- true;
if (!("moviesSeen" in field3d)) field3d.moviesSeen <- 0;

field3d.update.push(function() {
	local f = ::field3d;
	if (f.frames == 1 && f.introMovie)
		world.PlayMovie("data/movie/arrival.def", "", function() { ::field3d.moviesSeen++; });
});
