// Delivery: the presets' requirements and the open movie's checks against them.
export * from "./deliveryRequirements";
export * from "./deliveryChecks";
