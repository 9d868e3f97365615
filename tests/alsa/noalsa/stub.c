/* Stands in for the sound library on a machine without it: the loader finds
 * a libasound.so.2, but none of the functions the engine binds. */
int tarvo_no_sound_library = 1;
