// What the station's page uses of seisplotjs, so that the bundle holds only that.
export { seedlink, miniseed, seismogram, seismograph, seismographconfig, animatedseismograph, luxon, version } from "seisplotjs";
