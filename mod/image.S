// The service client's class image, embedded as one contiguous range of read-only data
// between two hidden symbols. QUILORA_SERVICE_IMAGE_PATH is the image file (set by the build).
    .section .rodata.quilora_service_image, "a"
    .balign 16
    .globl quilora_service_image_start
    .hidden quilora_service_image_start
    .type quilora_service_image_start, %object
quilora_service_image_start:
    .incbin QUILORA_SERVICE_IMAGE_PATH
    .globl quilora_service_image_end
    .hidden quilora_service_image_end
    .type quilora_service_image_end, %object
quilora_service_image_end:
    .byte 0
    .section .note.GNU-stack, "", %progbits
